#include "Platform/linux/PulseAudioInput.h"

#include "Platform/SystemLog.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

// No sound server is no usable input: a format of zeros (the recorder's "input unavailable"), a log line, and
// a start that fails instead of hanging.
TEST(PulseAudioInput, WithoutASoundServerThereIsNoUsableInput) {
    QTemporaryDir dir;
    const QByteArray previous = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", "unix:" + dir.filePath("no-server").toUtf8());
    SystemLog::Capture log;
    {
        PulseAudioInput input;
        const AudioFormat format = input.inputFormat();
        EXPECT_EQ(format.sampleRate, 0);
        EXPECT_EQ(format.channelCount, 0u);
        EXPECT_TRUE(log.contains("audio input: cannot reach the sound server: "))
            << log.lines().join('\n').toStdString();
        EXPECT_THROW(
            input.start({AudioFormat::Sample::Float32, 48000, 2}, 4096, [](const AudioInputBuffer&) {}),
            AudioInputError);
        EXPECT_FALSE(input.isRunning());
        input.stop();
    }
    if (previous.isNull())
        qunsetenv("PULSE_SERVER");
    else
        qputenv("PULSE_SERVER", previous);
}
