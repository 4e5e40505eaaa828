#pragma once

#include "Platform/AudioFileWriter.h"
#include "Platform/AudioInput.h"
#include "Platform/SampleConverter.h"

#include <QByteArray>
#include <QUrl>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

// Records the default audio input while § is held. Every input buffer is converted to 16 kHz mono 16-bit PCM,
// made louder by a fixed gain, appended to a WAVE file and handed to `onChunk`, which streams it to the
// backend. One recorder lives for the whole run; the input is looked at anew at every start.
//
// Threads: start() and stop() run on the main thread; conversion, gain, file writing and onChunk run on the
// input's capture thread. stop() waits for a buffer in progress, so once it has returned nothing of the
// recording runs any more and the frame count is final.
class AudioRecorder {
public:
    struct Result {
        QUrl url;
        double durationSeconds = 0; // frames written ÷ 16000
    };

    class RecordingError : public std::exception {
    public:
        enum class Code { inputUnavailable, converterCreationFailed };
        explicit RecordingError(Code code) : code_(code) {}
        Code code() const { return code_; }
        // The case name, as the session's log line shows it.
        const char* what() const noexcept override;

    private:
        Code code_;
    };

    // 16-bit signed integer, 16000 Hz, 1 channel, interleaved: the chunks and the file.
    static const AudioFormat& targetFormat();

    // The input buffer size the recorder asks for (about 85 ms at 48 kHz).
    static constexpr std::uint32_t inputBufferFrames = 4096;

    AudioRecorder(AudioInput& input, SampleConverterFactory makeConverter, AudioFileWriterFactory openFile);
    ~AudioRecorder();
    AudioRecorder(const AudioRecorder&) = delete;
    AudioRecorder& operator=(const AudioRecorder&) = delete;

    // Begins a recording into the local file `writeTo`, replacing a file already there. A recording still in
    // progress ends first. Throws RecordingError, AudioFileError or AudioInputError; after a failure the
    // recorder is idle.
    void start(const QUrl& writeTo);
    // Ends the recording; nothing when no file was open.
    std::optional<Result> stop();
    // A file is open: start() succeeded and stop() has not run since. Main thread.
    bool isRecording() const { return outputFile != nullptr; }
    // The length written so far (frames ÷ 16000); while recording it grows with every buffer.
    double recordedSeconds() const;

    // Receives every chunk (the converted, gained samples of one input buffer, 16-bit little-endian) on the
    // capture thread, after they were written to the file. Set it while no recording runs: each start takes
    // the callback set at that moment.
    std::function<void(QByteArray)> onChunk;

    // Multiplies every sample by the recorder's gain, clamped to the 16-bit range.
    static void applyGain(std::int16_t* samples, std::uint32_t frameLength);
    // Output frames needed for one input buffer: the converted length plus 1024 frames of slack, truncated;
    // nothing when that does not fit in 32 bits.
    static std::optional<std::uint32_t> outputCapacity(double inputSampleRate, std::uint32_t inputFrames);

private:
    void process(const AudioInputBuffer& buffer);
    void endRecording();

    static constexpr float pcmGain = 6.0f;

    AudioInput& input_;
    SampleConverterFactory makeConverter_;
    AudioFileWriterFactory openFile_;

    // Set on the main thread only while the input is stopped; read by the capture thread while it runs.
    std::unique_ptr<SampleConverter> converter;
    std::unique_ptr<AudioFileWriter> outputFile;
    std::function<void(QByteArray)> chunkHandler_;
    QUrl url_;

    std::atomic<std::int64_t> frameCount = 0;
};
