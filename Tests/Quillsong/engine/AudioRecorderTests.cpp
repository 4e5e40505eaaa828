/*
 * Tests AudioRecorder's two pure helpers (gain and output capacity) and its full start, deliver,
 * stop cycle. The fixture pairs a FakeAudioInput with the real soxr converter and sndfile writer,
 * so resampling and the wave format are exercised for real. Each fixture test calls start(url),
 * feeds audio through input.deliver, then calls stop, whose result carries the url and duration.
 * readWaveFile then checks the file. Other tests swap in a null converter factory or a failing
 * fake writer to cover the error paths.
 */
#include "Quillsong/engine/AudioRecorder.h"

#include "Platform/SystemLog.h"
#include "Platform/linux/SndfileAudioFileWriter.h"
#include "Platform/linux/SoxrSampleConverter.h"
#include "Support/FakeAudioFileWriter.h"
#include "Support/FakeAudioInput.h"
#include "Support/WaveFile.h"

#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// Frequency of a signal from its upward zero crossings, skipping the converter's start-up.
double measuredFrequency(const std::vector<std::int16_t>& samples, double sampleRate) {
    // Skips the first 0.05 s, which is 800 samples at 16000 Hz, so the converter's start-up
    // transient adds no false crossings.
    const std::size_t skip = std::size_t(sampleRate * 0.05);
    std::size_t first = 0;
    std::size_t last = 0;
    int crossings = 0;
    for (std::size_t i = skip + 1; i < samples.size(); ++i) {
        if (samples[i - 1] < 0 && samples[i] >= 0) {
            if (crossings == 0)
                first = i;
            last = i;
            ++crossings;
        }
    }
    // Divides (crossings - 1) whole cycles by the samples they span: 441 crossings over 16000
    // samples at 16000 Hz give 440 Hz. Fewer than two crossings measure nothing and return 0.
    return crossings < 2 ? 0 : (crossings - 1) * sampleRate / double(last - first);
}

// Concatenates the chunks' raw bytes in order as native 16-bit samples, two bytes per sample, so
// the result can be compared with the file's samples.
std::vector<std::int16_t> joined(const std::vector<QByteArray>& chunks) {
    std::vector<std::int16_t> samples;
    for (const QByteArray& chunk : chunks) {
        const std::size_t at = samples.size();
        samples.resize(at + std::size_t(chunk.size()) / 2);
        std::memcpy(samples.data() + at, chunk.constData(), std::size_t(chunk.size()));
    }
    return samples;
}

class AudioRecorderTest : public ::testing::Test {
protected:
    QUrl url() const { return QUrl::fromLocalFile(dir.filePath("quillsong-last.wav")); }

    QTemporaryDir dir;
    FakeAudioInput input;
    // Declared after input so that the recorder's reference points to an input that is already
    // built, and the recorder is destroyed before that input.
    AudioRecorder recorder{input, SoxrSampleConverter::create, SndfileAudioFileWriter::open};
};

} // namespace

TEST(AudioRecorderGain, MultipliesBySixAndClampsTo16Bits) {
    struct Case {
        std::int16_t in;
        std::int16_t out;
    };
    // 5000 * 6 = 30000 fits; 6000 * 6 = 36000 clamps to 32767; -5462 * 6 = -32772 clamps to
    // -32768; 5461 * 6 = 32766 is the largest product that fits.
    const Case cases[] = {{5000, 30000}, {6000, 32767},   {-5462, -32768}, {-1, -6},        {0, 0},
                          {5461, 32766}, {-5461, -32766}, {32767, 32767},  {-32768, -32768}};
    for (const Case& c : cases) {
        std::int16_t sample = c.in;
        AudioRecorder::applyGain(&sample, 1);
        EXPECT_EQ(sample, c.out) << "input " << c.in;
    }
}

TEST(AudioRecorderCapacity, IsTheConvertedLengthPlusSlackTruncated) {
    // 4096 frames * 16000 / 48000 = 1365.33, plus 1024 slack, truncated to 2389.
    EXPECT_EQ(AudioRecorder::outputCapacity(48000, 4096), 2389u); // 1365.33 + 1024
    EXPECT_EQ(AudioRecorder::outputCapacity(44100, 4096), 2510u); // 1486.08 + 1024
    EXPECT_EQ(AudioRecorder::outputCapacity(16000, 4096), 5120u);
    EXPECT_EQ(AudioRecorder::outputCapacity(8000, 4096), 9216u);
    // Beyond 32 bits (no real input comes near): no capacity, the buffer is dropped.
    EXPECT_EQ(AudioRecorder::outputCapacity(0.001, 4096), std::nullopt);
    // A zero rate divides by zero, and it also yields no capacity.
    EXPECT_EQ(AudioRecorder::outputCapacity(0, 4096), std::nullopt);
}

TEST_F(AudioRecorderTest, StartThenStopWithoutAudioLeavesAnEmptyWaveFile) {
    recorder.start(url());
    EXPECT_TRUE(input.isRunning());
    // The input is asked for 4096-frame buffers, the same size the capacity cases use.
    EXPECT_EQ(input.requestedFrames, 4096u);
    EXPECT_EQ(input.startedFormat, input.format);

    const auto result = recorder.stop();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->url, url());
    EXPECT_EQ(result->durationSeconds, 0.0);
    EXPECT_FALSE(input.isRunning());

    const auto wave = readWaveFile(url().toLocalFile());
    ASSERT_TRUE(wave);
    EXPECT_EQ(wave->formatTag, 1);
    // The file is 16 kHz mono 16-bit PCM (format tag 1) whatever the input format is.
    EXPECT_EQ(wave->sampleRate, 16000);
    EXPECT_EQ(wave->channels, 1);
    EXPECT_EQ(wave->bitsPerSample, 16);
    EXPECT_TRUE(wave->samples.empty());

    // stop returns an empty optional when nothing is recording.
    EXPECT_FALSE(recorder.stop()) << "a second stop has no recording to end";
}

TEST_F(AudioRecorderTest, ChunksCarryExactlyTheFileDataInOrderAndTheCallbackIsOptional) {
    const std::vector<float> audio = sineWave(input.format, 440, 1.0, 0.1f);
    // Halving the interleaved sample count gives frames of the two-channel fixture format: 48000
    // frames are eleven full buffers of 4096 plus one buffer of 2944.
    const int inputBuffers = int((audio.size() / 2 + 4095) / 4096); // 12: eleven full and one shorter

    std::vector<QByteArray> chunks;
    recorder.onChunk = [&](QByteArray chunk) { chunks.push_back(std::move(chunk)); };
    recorder.start(url());
    input.deliver(audio);
    const auto withCallback = recorder.stop();
    const auto file = readWaveFile(url().toLocalFile());

    ASSERT_TRUE(withCallback && file);
    // Each input buffer produces exactly one chunk.
    EXPECT_EQ(int(chunks.size()), inputBuffers);
    EXPECT_EQ(joined(chunks), file->samples);
    EXPECT_EQ(withCallback->durationSeconds, double(file->samples.size()) / 16000);
    // Close to 16000 but not equal, because the converter still holds a few frames at stop.
    EXPECT_GT(file->samples.size(), 15900u);

    // Without a callback the same audio gives the same file and the same length.
    recorder.onChunk = nullptr;
    recorder.start(url());
    input.deliver(audio);
    const auto withoutCallback = recorder.stop();
    const auto secondFile = readWaveFile(url().toLocalFile());
    ASSERT_TRUE(withoutCallback && secondFile);
    EXPECT_EQ(withoutCallback->durationSeconds, withCallback->durationSeconds);
    EXPECT_EQ(secondFile->samples, file->samples);
    // The count is unchanged from the first run, since onChunk was cleared.
    EXPECT_EQ(chunks.size(), std::size_t(inputBuffers)) << "no chunk without a callback";
}

TEST_F(AudioRecorderTest, ConvertsCommonInputFormatsTo16kHzMonoOfTheRightLengthAndPitch) {
    const AudioFormat formats[] = {
        {AudioFormat::Sample::Float32, 44100, 2}, {AudioFormat::Sample::Float32, 48000, 2},
        {AudioFormat::Sample::Float32, 48000, 1}, {AudioFormat::Sample::Float32, 32000, 1},
        {AudioFormat::Sample::Float32, 16000, 1}, {AudioFormat::Sample::Float32, 8000, 1}};
    for (const AudioFormat& format : formats) {
        SCOPED_TRACE(testing::Message()
                     << format.sampleRate << " Hz, " << format.channelCount << " channels");
        // The format is set before start, so start picks up the new rate and channel count.
        input.format = format;
        recorder.start(url());
        input.deliver(sineWave(format, 440, 1.5, 0.1f));
        const auto result = recorder.stop();
        const auto wave = readWaveFile(url().toLocalFile());
        ASSERT_TRUE(result && wave);

        // 1.5 s is 24000 frames, less what the converter still holds: at most 5 ms.
        const double frames = result->durationSeconds * 16000;
        EXPECT_LE(frames, 24001);
        // 80 frames at 16000 Hz is the 5 ms the converter may keep.
        EXPECT_GE(frames, 24000 - 80);
        // The reported duration matches the file's sample count exactly.
        EXPECT_EQ(double(wave->samples.size()), frames);
        EXPECT_NEAR(measuredFrequency(wave->samples, 16000), 440, 1.0);

        // 0.1 of full scale, made six times louder.
        const auto peak = *std::max_element(wave->samples.begin(), wave->samples.end());
        // 0.1 * 32768 * 6 = 19660.8, with a 5% tolerance of about 983.
        EXPECT_NEAR(peak, 0.1 * 32768 * 6, 0.05 * 0.1 * 32768 * 6);
    }
}

TEST_F(AudioRecorderTest, StartFailuresLeaveTheRecorderIdle) {
    {
        SCOPED_TRACE("no input device");
        // A zero rate or zero channels counts as no input device.
        for (const AudioFormat& none : {AudioFormat{AudioFormat::Sample::Float32, 0, 2},
                                        AudioFormat{AudioFormat::Sample::Float32, 48000, 0}}) {
            input.format = none;
            try {
                recorder.start(url());
                ADD_FAILURE() << "start did not throw";
            } catch (const AudioRecorder::RecordingError& error) {
                EXPECT_EQ(error.code(), AudioRecorder::RecordingError::Code::inputUnavailable);
                EXPECT_STREQ(error.what(), "inputUnavailable");
            }
            // Each failure happens before the input is started, and no file is left behind.
            EXPECT_EQ(input.starts, 0);
            EXPECT_FALSE(QFile::exists(url().toLocalFile()));
            EXPECT_FALSE(recorder.stop());
        }
        // Restores the fixture's format for the later cases.
        input.format = {AudioFormat::Sample::Float32, 48000, 2};
    }
    {
        SCOPED_TRACE("no converter");
        // A converter factory that returns null makes start fail with converterCreationFailed.
        AudioRecorder noConverter(
            input, [](const AudioFormat&, const AudioFormat&) { return std::unique_ptr<SampleConverter>(); },
            SndfileAudioFileWriter::open);
        try {
            noConverter.start(url());
            ADD_FAILURE() << "start did not throw";
        } catch (const AudioRecorder::RecordingError& error) {
            EXPECT_STREQ(error.what(), "converterCreationFailed");
        }
        EXPECT_FALSE(QFile::exists(url().toLocalFile()));
        EXPECT_EQ(input.starts, 0);
        EXPECT_FALSE(noConverter.stop());
    }
    {
        SCOPED_TRACE("file cannot be created");
        // The writer's AudioFileError reaches the caller; the input was never started, so the file
        // is opened before the input.
        EXPECT_THROW(recorder.start(QUrl::fromLocalFile(dir.filePath("missing/last.wav"))), AudioFileError);
        EXPECT_EQ(input.starts, 0);
        EXPECT_FALSE(recorder.stop());
    }
    {
        SCOPED_TRACE("the input does not start");
        // Here the input fails after the file was opened; stop returning nothing shows the
        // recorder dropped that file.
        input.startError = AudioInputError("Connection refused");
        EXPECT_THROW(recorder.start(url()), AudioInputError);
        EXPECT_FALSE(input.isRunning());
        EXPECT_FALSE(recorder.stop()) << "the file was let go";
        input.startError.reset();
    }
    // The recorder is usable again afterwards.
    recorder.start(url());
    input.deliver(sineWave(input.format, 440, 0.5, 0.1f));
    const auto result = recorder.stop();
    ASSERT_TRUE(result);
    EXPECT_GT(result->durationSeconds, 0.49);
}

TEST_F(AudioRecorderTest, AFailedWriteIsLoggedAndTheBufferNeitherCountedNorDelivered) {
    FakeAudioFile file;
    file.failure = QStringLiteral("No space left on device");
    // Every write through the fake writer fails with file.failure, and the factory records which
    // path it was given.
    AudioRecorder failing(input, SoxrSampleConverter::create, [&](const QString& path, const AudioFormat&) {
        file.path = path;
        return std::make_unique<FakeAudioFileWriter>(file);
    });
    int chunks = 0;
    failing.onChunk = [&](QByteArray) { ++chunks; };
    SystemLog::Capture log;
    failing.start(url());
    input.deliver(sineWave(input.format, 440, 0.2, 0.1f));
    const auto result = failing.stop();

    ASSERT_TRUE(result);
    // Buffers that failed to write add no duration.
    EXPECT_EQ(result->durationSeconds, 0.0);
    EXPECT_EQ(chunks, 0);
    EXPECT_TRUE(log.lines().contains(QStringLiteral("write error: No space left on device")))
        << log.lines().join('\n').toStdString();
    EXPECT_FALSE(file.open) << "stop closes the file";
}

TEST_F(AudioRecorderTest, AStartWhileRecordingReplacesTheRecording) {
    recorder.start(url());
    input.deliver(sineWave(input.format, 440, 1.0, 0.1f));
    // The second start ends the first recording and stops its input before opening the file again.
    recorder.start(url()); // § released without the release being acted on, then pressed again
    EXPECT_EQ(input.stops, 2) << "the first recording's input was stopped before the second started";
    input.deliver(sineWave(input.format, 440, 0.5, 0.1f));
    const auto result = recorder.stop();
    const auto wave = readWaveFile(url().toLocalFile());

    ASSERT_TRUE(result);
    ASSERT_TRUE(wave) << "the replaced file is well-formed";
    // Only the second 0.5 s remains; 6 ms allows for the converter's tail.
    EXPECT_NEAR(result->durationSeconds, 0.5, 0.006);
    EXPECT_EQ(double(wave->samples.size()) / 16000, result->durationSeconds);
}

TEST_F(AudioRecorderTest, TheRecordingIsReadableByItsOwnerOnly) {
    QFile old(url().toLocalFile());
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("an older recording that others could read");
    old.close();
    // Leaves an older, world-readable file at the same path, so start must replace its mode rather
    // than only set it on new files.
    ASSERT_EQ(::chmod(QFile::encodeName(url().toLocalFile()).constData(), 0644), 0);

    recorder.start(url());
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(url().toLocalFile()).constData(), &info), 0);
    // Only the permission bits are compared.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Stops the recording so the file is closed before the temporary directory is removed.
    recorder.stop();
}
