#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>

// The shape of a stream of audio frames. Samples are always interleaved.
struct AudioFormat {
    enum class Sample { Float32, Int16 };

    Sample commonFormat = Sample::Float32;
    double sampleRate = 0;
    std::uint32_t channelCount = 0;

    std::size_t bytesPerFrame() const {
        return channelCount * (commonFormat == Sample::Float32 ? sizeof(float) : sizeof(std::int16_t));
    }
    bool operator==(const AudioFormat&) const = default;
};

// One buffer of captured audio: interleaved 32-bit float frames in the input's format. The samples belong to
// the input and are valid only during the tap call that receives them.
struct AudioInputBuffer {
    AudioFormat format;
    const float* samples = nullptr;
    std::uint32_t frameLength = 0;
};

class AudioInputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The system's default audio input (the microphone). Capture runs on the input's own thread.
class AudioInput {
public:
    using Tap = std::function<void(const AudioInputBuffer&)>;

    virtual ~AudioInput() = default;

    // The format the default input delivers at this moment, read anew at every call so that a changed default
    // device is followed. A sample rate of 0 or a channel count of 0 means there is no usable input.
    virtual AudioFormat inputFormat() = 0;
    // Starts capturing the default input in `format` and calls `tap` on the capture thread with every buffer
    // of `framesPerBuffer` frames. Throws AudioInputError when the capture cannot start.
    virtual void start(const AudioFormat& format, std::uint32_t framesPerBuffer, Tap tap) = 0;
    // Stops capturing. Waits for a tap call in progress; once it returns no tap call runs and none follows.
    // Does nothing when not capturing.
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
};
