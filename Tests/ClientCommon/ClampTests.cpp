/*
 * Checks Clamp's conversions of arbitrary numbers: a double to a bounded integer, JSON seconds to
 * a range that survives conversion to milliseconds, and a delay into the span from zero to a
 * ceiling.
 */
#include "ClientCommon/Clamp.h"

#include <QJsonValue>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace std::chrono_literals;

namespace {

TEST(Clamp, OutOfRangeNumbersBecomeTheNearestBound) {
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
    // Each case clamps value into [low, high]. NaN gives low and infinities give their bound.
    // Fractions are cut toward zero, so 7.9 gives 7 and -7.9 gives -7.
    struct Case {
        double value;
        std::int64_t low, high, expected;
    } cases[] = {
        {1e300, min, max, max},
        {-1e300, min, max, min},
        {9.3e18, min, max, max}, // just past 2^63
        {std::numeric_limits<double>::infinity(), 0, 10, 10},
        {-std::numeric_limits<double>::infinity(), 0, 10, 0},
        {std::nan(""), -5, 10, -5},
        {7.9, 0, 10, 7},
        {-7.9, -10, 10, -7},
        {42, 0, 10, 10},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Clamp::toInteger(c.value, c.low, c.high), c.expected) << c.value;
}

TEST(Clamp, SecondsFromJsonStayConvertibleToMilliseconds) {
    // JSON seconds are held to ±2^40 and truncated; strings and undefined values give no result.
    constexpr std::int64_t limit = std::int64_t(1) << 40;
    EXPECT_EQ(Clamp::seconds(QJsonValue(1e300)), limit);
    EXPECT_EQ(Clamp::seconds(QJsonValue(-1e300)), -limit);
    EXPECT_EQ(Clamp::seconds(QJsonValue(1700000000.5)), 1700000000);
    EXPECT_EQ(Clamp::seconds(QJsonValue(QStringLiteral("1700000000"))), std::nullopt);
    EXPECT_EQ(Clamp::seconds(QJsonValue()), std::nullopt);
    // The largest value, in milliseconds, is still an ordinary number.
    EXPECT_LT(*Clamp::seconds(QJsonValue(1e300)) * 1000, std::numeric_limits<std::int64_t>::max() / 1000);
}

TEST(Clamp, DelaysStayWithinZeroAndTheCeiling) {
    EXPECT_EQ(Clamp::delay(-5s, 1h), 0ms);
    EXPECT_EQ(Clamp::delay(5s, 1h), 5s);
    EXPECT_EQ(Clamp::delay(std::chrono::milliseconds::max(), 1h), 1h);
}

} // namespace
