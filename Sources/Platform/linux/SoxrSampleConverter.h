#pragma once

#include "Platform/SampleConverter.h"

#include <vector>

typedef struct soxr* soxr_t;

// libsoxr streaming resampler from interleaved float at any rate and channel count to 16-bit mono. Channels
// are averaged, 16-bit output is not dithered (silence stays exactly zero), and the filter is chosen so that
// no more than a few milliseconds of audio stay inside at any moment: the recording is never flushed, so what
// the converter holds back when it stops is lost from the end of the last word.
class SoxrSampleConverter final : public SampleConverter {
public:
    // Nothing when `to` is not 16-bit mono or either rate or channel count is unusable.
    static std::unique_ptr<SampleConverter> create(const AudioFormat& from, const AudioFormat& to);

    ~SoxrSampleConverter() override;
    SoxrSampleConverter(const SoxrSampleConverter&) = delete;
    SoxrSampleConverter& operator=(const SoxrSampleConverter&) = delete;

    std::optional<std::uint32_t> convert(const float* input, std::uint32_t frames, std::int16_t* output,
                                         std::uint32_t capacity) override;
    double heldBackFrames() const override;

private:
    SoxrSampleConverter(soxr_t soxr, std::uint32_t channels);

    soxr_t soxr_;
    std::uint32_t channels_;
    std::vector<float> mono_;
};
