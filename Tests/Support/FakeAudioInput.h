#pragma once

#include "Platform/AudioInput.h"

#include <optional>
#include <vector>

// An audio input that delivers what the test hands it, on the test's own thread.
class FakeAudioInput final : public AudioInput {
public:
    AudioFormat inputFormat() override { return format; }
    void start(const AudioFormat& startFormat, std::uint32_t framesPerBuffer, Tap tap) override;
    void stop() override;
    bool isRunning() const override { return static_cast<bool>(tap_); }

    // Cuts interleaved samples in the started format into buffers of the requested size (the last one may be
    // shorter) and hands each to the tap. Does nothing when not started.
    void deliver(const std::vector<float>& interleaved);

    // What inputFormat() reports; a rate or channel count of 0 stands for "no input device".
    AudioFormat format{AudioFormat::Sample::Float32, 48000, 2};
    // When set, start() throws it.
    std::optional<AudioInputError> startError;

    AudioFormat startedFormat;
    std::uint32_t requestedFrames = 0;
    int starts = 0;
    int stops = 0;

private:
    Tap tap_;
};

// Interleaved float samples of a sine wave, the same on every channel.
std::vector<float> sineWave(const AudioFormat& format, double frequency, double seconds, float amplitude);
