#include "Quillsong/engine/AudioRecorder.h"

#include "Platform/SystemLog.h"

#include <QtEndian>
#include <bit>
#include <cmath>
#include <limits>
#include <new>

const char* AudioRecorder::RecordingError::what() const noexcept {
    switch (code_) {
    case Code::inputUnavailable:
        return "inputUnavailable";
    case Code::converterCreationFailed:
        return "converterCreationFailed";
    }
    return "RecordingError";
}

const AudioFormat& AudioRecorder::targetFormat() {
    static const AudioFormat format{AudioFormat::Sample::Int16, 16000, 1};
    return format;
}

AudioRecorder::AudioRecorder(AudioInput& input, SampleConverterFactory makeConverter,
                             AudioFileWriterFactory openFile)
    : input_(input), makeConverter_(std::move(makeConverter)), openFile_(std::move(openFile)) {}

AudioRecorder::~AudioRecorder() {
    input_.stop();
}

void AudioRecorder::endRecording() {
    // The capture thread may be inside process(); stopping the input waits for it, so the converter and the
    // file are never pulled away from a buffer in progress.
    input_.stop();
    outputFile.reset(); // completes the header and closes the file
    converter.reset();
    chunkHandler_ = nullptr;
}

void AudioRecorder::start(const QUrl& writeTo) {
    // A start while recording (a release that was not acted on) replaces the recording. The old file must be
    // closed before the new one is opened: both may be the same file, and closing rewrites its header.
    endRecording();
    frameCount = 0;

    const AudioFormat inputFormat = input_.inputFormat();
    if (!(inputFormat.sampleRate > 0) || inputFormat.channelCount == 0)
        throw RecordingError(RecordingError::Code::inputUnavailable);

    converter = makeConverter_(inputFormat, targetFormat());
    if (!converter)
        throw RecordingError(RecordingError::Code::converterCreationFailed);

    if (!writeTo.isLocalFile())
        throw AudioFileError((writeTo.toString() + QStringLiteral(": not a local file")).toStdString());
    outputFile = openFile_(writeTo.toLocalFile(), targetFormat());
    url_ = writeTo;
    chunkHandler_ = onChunk;

    try {
        // The capture thread never outlives the recorder: the destructor stops the input.
        input_.start(inputFormat, inputBufferFrames,
                     [this](const AudioInputBuffer& buffer) { process(buffer); });
    } catch (...) {
        endRecording();
        throw;
    }
}

std::optional<AudioRecorder::Result> AudioRecorder::stop() {
    input_.stop();
    if (!outputFile)
        return std::nullopt;
    // No buffer can arrive any more, so the count is final.
    Result result{url_, recordedSeconds()};
    endRecording();
    return result;
}

double AudioRecorder::recordedSeconds() const {
    return double(frameCount.load()) / targetFormat().sampleRate;
}

std::optional<std::uint32_t> AudioRecorder::outputCapacity(double inputSampleRate,
                                                           std::uint32_t inputFrames) {
    const double capacity = targetFormat().sampleRate / inputSampleRate * double(inputFrames) + 1024.0;
    if (!std::isfinite(capacity) || capacity < 0 || capacity >= 4294967296.0)
        return std::nullopt;
    return std::uint32_t(capacity);
}

void AudioRecorder::applyGain(std::int16_t* samples, std::uint32_t frameLength) {
    for (std::uint32_t i = 0; i < frameLength; ++i) {
        const float x = float(samples[i]) * pcmGain;
        const float y = x < -32768.0f ? -32768.0f : (x >= 32767.0f ? 32767.0f : x);
        samples[i] = std::int16_t(y);
    }
}

void AudioRecorder::process(const AudioInputBuffer& buffer) {
    if (!converter || !outputFile)
        return;
    const std::optional<std::uint32_t> capacity =
        outputCapacity(buffer.format.sampleRate, buffer.frameLength);
    if (!capacity)
        return;
    std::unique_ptr<std::int16_t[]> output(new (std::nothrow) std::int16_t[*capacity]);
    if (!output)
        return;
    const std::optional<std::uint32_t> frames =
        converter->convert(buffer.samples, buffer.frameLength, output.get(), *capacity);
    if (!frames || *frames == 0)
        return;

    applyGain(output.get(), *frames);

    QString error;
    if (!outputFile->write(output.get(), *frames, error)) {
        SystemLog::write(QStringLiteral("write error: ") + error);
        return;
    }
    frameCount += *frames;

    if (chunkHandler_) {
        QByteArray chunk(reinterpret_cast<const char*>(output.get()), qsizetype(*frames) * 2);
        if constexpr (std::endian::native != std::endian::little)
            qToLittleEndian<std::int16_t>(chunk.data(), *frames, chunk.data());
        chunkHandler_(std::move(chunk));
    }
}
