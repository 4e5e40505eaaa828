#include "Platform/linux/SoxrSampleConverter.h"

#include <algorithm>
#include <soxr.h>

namespace {

// The input buffers the converter is tuned for (the recorder asks the input for buffers of this size).
constexpr std::uint32_t TypicalBufferFrames = 4096;

soxr_t makeSoxr(double fromRate, double toRate, double passbandEnd) {
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_INT16_I);
    io.flags |= SOXR_NO_DITHER;
    // Going up in rate there is nothing to keep out of the band, and cubic interpolation holds back almost
    // nothing. Going down, a short minimum-phase low-quality (16-bit) filter keeps latency low; its pass band
    // still reaches about 6 kHz, well above what speech needs.
    const unsigned long recipe = fromRate < toRate ? SOXR_QQ : SOXR_LQ | SOXR_MINIMUM_PHASE;
    soxr_quality_spec_t quality = soxr_quality_spec(recipe, 0);
    if (passbandEnd > 0)
        quality.passband_end = passbandEnd;
    soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    // soxr gathers input into blocks of this many samples before filtering; its default (2^17 for the large
    // transform) would hold back tens of milliseconds.
    runtime.log2_min_dft_size = 8;
    runtime.log2_large_dft_size = 8;
    soxr_error_t error = nullptr;
    soxr_t soxr = soxr_create(fromRate, toRate, 1, &error, &io, &quality, &runtime);
    if (error) {
        soxr_delete(soxr);
        return nullptr;
    }
    return soxr;
}

// The most output frames held back while converting a run of typical buffers. soxr's blocking depends on the
// rate ratio in a way its API does not tell, so it is measured on silence.
double worstHeldBack(double fromRate, double toRate, double passbandEnd) {
    soxr_t probe = makeSoxr(fromRate, toRate, passbandEnd);
    if (!probe)
        return 1e9;
    std::vector<float> silence(TypicalBufferFrames, 0.0f);
    std::vector<std::int16_t> out(std::size_t(TypicalBufferFrames * toRate / fromRate) + 1024);
    double expected = 0;
    double produced = 0;
    double worst = 0;
    for (int i = 0; i < 16; ++i) {
        size_t used = 0;
        size_t done = 0;
        soxr_process(probe, silence.data(), silence.size(), &used, out.data(), out.size(), &done);
        expected += used * toRate / fromRate;
        produced += done;
        worst = std::max(worst, expected - produced);
    }
    soxr_delete(probe);
    return worst;
}

} // namespace

std::unique_ptr<SampleConverter> SoxrSampleConverter::create(const AudioFormat& from, const AudioFormat& to) {
    if (from.commonFormat != AudioFormat::Sample::Float32 || !(from.sampleRate > 0) || from.channelCount == 0)
        return nullptr;
    if (to.commonFormat != AudioFormat::Sample::Int16 || !(to.sampleRate > 0) || to.channelCount != 1)
        return nullptr;
    // For some ratios (about 1.6 to 2, and 4) the default pass band makes soxr block in larger steps; a
    // slightly narrower one then holds back less. Take whichever of the two holds back less.
    double passbandEnd = 0;
    if (from.sampleRate > to.sampleRate &&
        worstHeldBack(from.sampleRate, to.sampleRate, 0.8) < worstHeldBack(from.sampleRate, to.sampleRate, 0))
        passbandEnd = 0.8;
    soxr_t soxr = makeSoxr(from.sampleRate, to.sampleRate, passbandEnd);
    if (!soxr)
        return nullptr;
    return std::unique_ptr<SampleConverter>(new SoxrSampleConverter(soxr, from.channelCount));
}

SoxrSampleConverter::SoxrSampleConverter(soxr_t soxr, std::uint32_t channels)
    : soxr_(soxr), channels_(channels) {
    if (channels_ > 1)
        mono_.resize(TypicalBufferFrames);
}

SoxrSampleConverter::~SoxrSampleConverter() {
    soxr_delete(soxr_);
}

std::optional<std::uint32_t> SoxrSampleConverter::convert(const float* input, std::uint32_t frames,
                                                          std::int16_t* output, std::uint32_t capacity) {
    // A null input would tell soxr that the stream ended.
    if (frames == 0 || !input)
        return 0;
    const float* monoInput = input;
    if (channels_ > 1) {
        if (mono_.size() < frames)
            mono_.resize(frames);
        const float scale = 1.0f / float(channels_);
        for (std::uint32_t frame = 0; frame < frames; ++frame) {
            const float* first = input + std::size_t(frame) * channels_;
            float sum = 0;
            for (std::uint32_t channel = 0; channel < channels_; ++channel)
                sum += first[channel];
            mono_[frame] = sum * scale;
        }
        monoInput = mono_.data();
    }
    size_t used = 0;
    size_t done = 0;
    // soxr takes in the whole buffer as long as the output has room for what it can produce from it.
    if (soxr_process(soxr_, monoInput, frames, &used, output, capacity, &done))
        return std::nullopt;
    return std::uint32_t(done);
}

double SoxrSampleConverter::heldBackFrames() const {
    return soxr_delay(soxr_);
}
