/*
 * Checks that RetryAfter::parse reads a Retry-After value as whole seconds or as an HTTP date
 * measured from the given now, and refuses anything else.
 */
#include "ClientCommon/RetryAfter.h"

#include <QTimeZone>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

TEST(RetryAfter, SecondsOrAnHttpDate) {
    const QDateTime now(QDate(2015, 10, 21), QTime(7, 26), QTimeZone::utc());
    // At 07:26 UTC, "09:28 +0200" is 07:28 UTC and so 120 s away. Past dates give 0 s, and huge
    // counts stop at 10^9 s.
    const std::pair<const char*, std::optional<std::chrono::seconds>> cases[] = {
        {"120", 120s},
        {" 5 ", 5s},
        {"0", 0s},
        {"99999999999999999999", 1'000'000'000s}, // kept computable
        {"Wed, 21 Oct 2015 07:28:00 GMT", 120s},
        {"Wed, 21 Oct 2015 09:28:00 +0200", 120s},
        {"Wed, 21 Oct 2015 07:00:00 GMT", 0s}, // already past
        {"", std::nullopt},
        {"-5", std::nullopt},
        {"+5", std::nullopt},
        {"1.5", std::nullopt},
        {"soon", std::nullopt},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(RetryAfter::parse(value, now), expected) << value;
}

} // namespace
