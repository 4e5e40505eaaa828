#include "Platform/linux/PulseAudioInput.h"

#include "Platform/SystemLog.h"
#include "Support/ScopedEnvironment.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// No sound server is no usable input: a format of zeros (the recorder's "input unavailable"), a log line, and
// a start that fails instead of hanging.
TEST(PulseAudioInput, WithoutASoundServerThereIsNoUsableInput) {
    QTemporaryDir dir;
    ScopedEnvironment environment;
    environment.set("PULSE_SERVER", "unix:" + QFile::encodeName(dir.filePath("no-server")));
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
}
