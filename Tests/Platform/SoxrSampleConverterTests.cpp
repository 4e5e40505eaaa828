/*
 * Checks the converter from float input at any rate and channel count to 16 kHz mono 16-bit
 * samples: how few frames it holds back while running, how it mixes channels, that silence stays
 * exactly zero, and which formats it refuses at creation.
 */
#include "Platform/linux/SoxrSampleConverter.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <vector>

namespace {
const AudioFormat Pcm16kMono{AudioFormat::Sample::Int16, 16000, 1};
// Builds a Float32 input format at the given rate and channel count.
AudioFormat floatInput(double rate, std::uint32_t channels) {
    return {AudioFormat::Sample::Float32, rate, channels};
}
} // namespace

// The converter is never flushed, so what it holds back when a recording stops is cut from the last word:
// it must never be more than 5 ms (80 frames at 16 kHz), whatever the input rate.
TEST(SoxrSampleConverter, NeverHoldsBackMoreThanFiveMilliseconds) {
    // Rates from 8 to 192 kHz, below and above 16 kHz, including ones that are not whole multiples
    // of it such as 11025 and 44100.
    for (double rate : {8000.0, 11025.0, 16000.0, 22050.0, 24000.0, 32000.0, 44100.0, 48000.0, 88200.0,
                        96000.0, 192000.0}) {
        SCOPED_TRACE(rate);
        auto converter = SoxrSampleConverter::create(floatInput(rate, 1), Pcm16kMono);
        ASSERT_TRUE(converter);
        const std::vector<float> buffer(4096, 0.25f);
        // Room for one buffer's expected output, 4096 × 16000 / rate frames (about 1365 at 48
        // kHz), plus 1024 frames of slack.
        std::vector<std::int16_t> output(std::size_t(4096 * 16000 / rate) + 1024);
        double expected = 0;
        double produced = 0;
        double worst = 0;
        for (int i = 0; i < 40; ++i) {
            const auto frames =
                converter->convert(buffer.data(), 4096, output.data(), std::uint32_t(output.size()));
            ASSERT_TRUE(frames);
            // expected keeps the exact fractional count: at 44100 Hz each 4096-frame buffer should
            // give about 1486.08 frames.
            expected += 4096 * 16000 / rate;
            produced += *frames;
            // worst keeps the largest shortfall after any buffer, not only the last, so a
            // converter that catches up later still fails.
            worst = std::max(worst, expected - produced);
        }
        EXPECT_LE(worst, 80.0);
        EXPECT_GE(produced, expected - 80.0);
        // More than one frame over the exact count would be output not backed by input.
        EXPECT_LE(produced, expected + 1.0);
    }
}

TEST(SoxrSampleConverter, AveragesChannelsAndKeepsSilenceExactlyZero) {
    auto converter = SoxrSampleConverter::create(floatInput(48000, 2), Pcm16kMono);
    ASSERT_TRUE(converter);
    std::vector<float> stereo(2 * 4096);
    for (std::size_t frame = 0; frame < 4096; ++frame)
        stereo[2 * frame] = 0.5f; // left at half scale, right silent
    std::vector<std::int16_t> output(4096);
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(converter->convert(stereo.data(), 4096, output.data(), 4096));
    // Left at 0.5 and right at 0 average to a quarter of full scale, about 8192; after four
    // buffers frame 1000 lies well past the start, and 40 leaves room for filter ripple.
    EXPECT_NEAR(output[1000], 0.25 * 32768, 40);

    auto silent = SoxrSampleConverter::create(floatInput(44100, 1), Pcm16kMono);
    const std::vector<float> zeros(4096, 0.0f);
    // Prefilling with 7 means each produced frame must really have been written as 0 to pass.
    std::vector<std::int16_t> out(4096, 7);
    const auto frames = silent->convert(zeros.data(), 4096, out.data(), 4096);
    ASSERT_TRUE(frames);
    EXPECT_TRUE(std::all_of(out.begin(), out.begin() + *frames, [](std::int16_t s) { return s == 0; }))
        << "no dither noise";
}

TEST(SoxrSampleConverter, RefusesFormatsItCannotConvert) {
    // Refused in turn: a zero input rate, zero input channels, a stereo output and a float output.
    EXPECT_FALSE(SoxrSampleConverter::create(floatInput(0, 1), Pcm16kMono));
    EXPECT_FALSE(SoxrSampleConverter::create(floatInput(48000, 0), Pcm16kMono));
    EXPECT_FALSE(SoxrSampleConverter::create(floatInput(48000, 1), {AudioFormat::Sample::Int16, 16000, 2}));
    EXPECT_FALSE(SoxrSampleConverter::create(floatInput(48000, 1), {AudioFormat::Sample::Float32, 16000, 1}));
}
