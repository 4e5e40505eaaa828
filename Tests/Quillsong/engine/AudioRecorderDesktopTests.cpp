/*
 * Runs AudioRecorder against a live PulseAudio desktop, driving it through the espeak-ng, paplay
 * and pactl tools. The first test synthesises speech, plays it into the default sink, whose
 * monitor is the default source, and compares the recorded 16 kHz mono WAV with the chunks passed
 * to onChunk. The second loads a temporary null sink, makes its monitor the default source, and
 * unloads it mid-recording. It expects the loss to be logged, no further chunks, and the audio
 * recorded before it to be kept. A Restore guard puts the previous default source back and waits
 * for the desktop sink to settle.
 */
#include "Quillsong/engine/AudioRecorder.h"

#include "Platform/SystemLog.h"
#include "Platform/linux/PulseAudioInput.h"
#include "Platform/linux/SndfileAudioFileWriter.h"
#include "Platform/linux/SoxrSampleConverter.h"
#include "Support/Desktop.h"
#include "Support/WaveFile.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <mutex>

namespace {

// Waits up to 10 s; a timeout or nonzero exit adds a non-fatal failure with stderr and returns an
// empty string, which callers such as ASSERT_FALSE(module.isEmpty()) catch; otherwise it returns
// trimmed stdout.
QString run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(10000) || process.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << " " << arguments.join(' ').toStdString() << ": "
                      << process.readAllStandardError().toStdString();
        return {};
    }
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// Root mean square, 0 for no samples; e.g. {3, -4} gives sqrt((9 + 16) / 2) ≈ 3.54.
double rms(const std::vector<std::int16_t>& samples) {
    double sum = 0;
    for (std::int16_t sample : samples)
        sum += double(sample) * sample;
    return samples.empty() ? 0 : std::sqrt(sum / double(samples.size()));
}

// Chunks arrive on the capture thread.
struct ChunkLog {
    void add(QByteArray chunk) {
        std::lock_guard lock(mutex);
        chunks.push_back(std::move(chunk));
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return chunks.size();
    }
    // Reads each chunk's bytes back as native-order 16-bit samples, appended in arrival order.
    std::vector<std::int16_t> samples() {
        std::lock_guard lock(mutex);
        std::vector<std::int16_t> all;
        for (const QByteArray& chunk : chunks) {
            const std::size_t at = all.size();
            all.resize(at + std::size_t(chunk.size()) / 2);
            std::memcpy(all.data() + at, chunk.constData(), std::size_t(chunk.size()));
        }
        return all;
    }
    // Guards chunks, since add runs on the capture thread while count and samples run on the test
    // thread.
    std::mutex mutex;
    std::vector<QByteArray> chunks;
};

class AudioRecorderDesktopTest : public ::testing::Test {
protected:
    void SetUp() override { QUILLSONG_REQUIRE_DESKTOP(); }
    QUrl url() const { return QUrl::fromLocalFile(dir.filePath("quillsong-last.wav")); }

    QTemporaryDir dir;
    PulseAudioInput input;
    // input is declared first, so it is constructed before recorder and destroyed after it.
    AudioRecorder recorder{input, SoxrSampleConverter::create, SndfileAudioFileWriter::open};
    ChunkLog chunks;
};

} // namespace

// The test desktop's default source is the monitor of the sink that paplay plays into.
TEST_F(AudioRecorderDesktopTest, RecordsSpeechPlayedIntoTheDefaultSource) {
    const QString speech = dir.filePath("speech.wav");
    run("espeak-ng", {"-w", speech, "Hello, this is a dictation test."});

    recorder.onChunk = [this](QByteArray chunk) { chunks.add(std::move(chunk)); };
    recorder.start(url());
    run("paplay", {"--latency-msec=20", speech});
    // The last fragment of the speech is still on its way from the server.
    waitUntil([] { return false; }, 300);
    const auto result = recorder.stop();

    ASSERT_TRUE(result);
    const auto wave = readWaveFile(url().toLocalFile());
    ASSERT_TRUE(wave);
    EXPECT_EQ(wave->sampleRate, 16000);
    EXPECT_EQ(wave->channels, 1);
    EXPECT_GT(result->durationSeconds, 1.0);
    // The reported duration must equal sample count / 16000 exactly, e.g. 24000 samples give 1.5
    // s.
    EXPECT_EQ(double(wave->samples.size()) / 16000, result->durationSeconds);
    EXPECT_GT(rms(wave->samples), 500.0) << "the speech was recorded, not silence";
    // The chunks must hold exactly the samples written to the file, in the same 16 kHz mono form.
    EXPECT_EQ(chunks.samples(), wave->samples);
}

TEST_F(AudioRecorderDesktopTest, ASourceThatDisappearsEndsTheRecordingWithoutACrash) {
    // A second null sink whose monitor serves as the microphone for this test only.
    const QString sinkName = QStringLiteral("quillsong_vanishing_%1").arg(QCoreApplication::applicationPid());
    const QString previousSource = run("pactl", {"get-default-source"});
    const QString module = run(
        "pactl", {"load-module", "module-null-sink", "sink_name=" + sinkName, "rate=44100", "channels=1"});
    ASSERT_FALSE(module.isEmpty());
    // The destructor runs on every exit from the test, including failed ASSERTs, so the desktop's
    // default source is restored either way.
    struct Restore {
        QString module, source;
        ~Restore() { // quietly: the module is normally gone already
            QProcess pactl;
            pactl.start("pactl", {"set-default-source", source});
            pactl.waitForFinished();
            pactl.start("pactl", {"unload-module", module});
            pactl.waitForFinished();
            // Meanwhile the test desktop's sink lost its low-latency reader and rendered 2 s ahead; the next
            // recording would miss that much of its start, so wait until the sink has caught up again.
            waitUntil(
                [&] {
                    pactl.start("pactl", {"list", "sinks"});
                    pactl.waitForFinished();
                    static const QRegularExpression latency(QStringLiteral("\\bLatency: (\\d+) usec"));
                    const auto match = latency.match(QString::fromUtf8(pactl.readAllStandardOutput()));
                    // 100'000 usec is 0.1 s of sink latency.
                    return match.hasMatch() && match.captured(1).toLongLong() < 100'000;
                },
                5000);
        }
    } restore{module, previousSource};
    run("pactl", {"set-default-source", sinkName + ".monitor"});
    // The format reported is the one the null sink was loaded with: 44100 Hz, one channel.
    EXPECT_EQ(input.inputFormat(), (AudioFormat{AudioFormat::Sample::Float32, 44100, 1}))
        << "the new default is followed";

    recorder.onChunk = [this](QByteArray chunk) { chunks.add(std::move(chunk)); };
    recorder.start(url());
    EXPECT_TRUE(input.isRunning());
    ASSERT_TRUE(waitUntil([this] { return chunks.count() >= 2; }, 5000)) << "the source delivers audio";

    // Capturing starts before the unload so the loss message cannot be missed.
    SystemLog::Capture log;
    run("pactl", {"unload-module", module});
    EXPECT_TRUE(waitUntil([&] { return log.contains("audio input ended: "); }, 3000))
        << log.lines().join('\n').toStdString();
    EXPECT_FALSE(input.isRunning());
    const std::size_t chunksAtLoss = chunks.count();

    const auto result = recorder.stop();
    ASSERT_TRUE(result) << "what was recorded before is kept";
    EXPECT_GT(result->durationSeconds, 0.0);
    const auto wave = readWaveFile(url().toLocalFile());
    ASSERT_TRUE(wave);
    EXPECT_EQ(double(wave->samples.size()) / 16000, result->durationSeconds);
    // An unchanged count shows nothing arrived between the loss and stop.
    EXPECT_EQ(chunks.count(), chunksAtLoss);

    // The next recording follows the default source that is left.
    run("pactl", {"set-default-source", previousSource});
    // The recorder must start again on the restored default source after a lost one.
    recorder.start(url());
    EXPECT_TRUE(input.isRunning());
    EXPECT_TRUE(recorder.stop());
}
