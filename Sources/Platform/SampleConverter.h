#pragma once

#include "Platform/AudioInput.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

// A streaming sample-rate and channel converter from interleaved float input to 16-bit output. It keeps its
// filter state from one call to the next and is never told that the stream ended, so the few frames it holds
// back at any moment are simply not produced.
class SampleConverter {
public:
    virtual ~SampleConverter() = default;

    // Converts `frames` input frames into at most `capacity` output frames. Returns the number of frames
    // written to `output` (possibly 0), or nothing when the conversion failed.
    virtual std::optional<std::uint32_t> convert(const float* input, std::uint32_t frames,
                                                 std::int16_t* output, std::uint32_t capacity) = 0;
    // Output frames taken in but not yet produced.
    virtual double heldBackFrames() const = 0;
};

// Makes a converter between two formats; nothing when that conversion is not possible.
using SampleConverterFactory =
    std::function<std::unique_ptr<SampleConverter>(const AudioFormat& from, const AudioFormat& to)>;
