/*
 * Feeds a tap the test's samples on the calling thread. start records the format and buffer size
 * and keeps the tap, deliver calls it synchronously once per buffer, and stop drops it, so deliver
 * does nothing afterwards. sineWave builds test signals.
 */
#include "Support/FakeAudioInput.h"

#include <algorithm>
#include <cmath>
#include <numbers>

void FakeAudioInput::start(const AudioFormat& startFormat, std::uint32_t framesPerBuffer, Tap tap) {
    // Counted before the throw, so a failed start still counts, and the earlier format and tap are
    // kept.
    ++starts;
    if (startError)
        throw *startError;
    startedFormat = startFormat;
    requestedFrames = framesPerBuffer;
    tap_ = std::move(tap);
}

void FakeAudioInput::stop() {
    ++stops;
    tap_ = nullptr;
}

void FakeAudioInput::deliver(const std::vector<float>& interleaved) {
    if (!tap_)
        return;
    const std::size_t channels = startedFormat.channelCount;
    // Trailing samples that do not fill a whole frame are dropped.
    const std::size_t totalFrames = interleaved.size() / channels;
    // The loop stops early if the tap stops the input during a buffer. 1000 frames with 480
    // requested give buffers of 480, 480 and 40.
    for (std::size_t first = 0; first < totalFrames && tap_; first += requestedFrames) {
        const std::size_t frames = std::min<std::size_t>(requestedFrames, totalFrames - first);
        // A copy, like a real input's own buffer, so that a converter cannot lean on the test's storage.
        std::vector<float> buffer(interleaved.begin() + first * channels,
                                  interleaved.begin() + (first + frames) * channels);
        tap_(AudioInputBuffer{startedFormat, buffer.data(), std::uint32_t(frames)});
    }
}

std::vector<float> sineWave(const AudioFormat& format, double frequency, double seconds, float amplitude) {
    // 48000 Hz for 0.5 s gives 24000 frames; with two channels that is 48000 samples.
    const auto frames = std::size_t(std::llround(format.sampleRate * seconds));
    std::vector<float> samples(frames * format.channelCount);
    for (std::size_t frame = 0; frame < frames; ++frame) {
        const float value =
            amplitude * float(std::sin(2 * std::numbers::pi * frequency * double(frame) / format.sampleRate));
        for (std::uint32_t channel = 0; channel < format.channelCount; ++channel)
            samples[frame * format.channelCount + channel] = value;
    }
    return samples;
}
