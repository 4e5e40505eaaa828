/*
 * Turns doubles from JSON and raw delays into bounded integers and durations, so later arithmetic
 * on them cannot overflow or hit an undefined conversion.
 */
#include "ClientCommon/Clamp.h"

#include <algorithm>
#include <cmath>

namespace Clamp {

std::int64_t toInteger(double value, std::int64_t low, std::int64_t high) {
    if (std::isnan(value) || value <= double(low))
        return low;
    // double(high) may round up past high (2^63 − 1 becomes 2^63), so compare before converting.
    if (value >= double(high))
        return high;
    // Here value lies strictly between low and high, so the cast is defined. The clamp only
    // applies the bounds again; for example 3.9 in [0, 10] truncates to 3.
    return std::clamp(std::int64_t(value), low, high);
}

std::optional<std::int64_t> seconds(const QJsonValue& value) {
    if (!value.isDouble())
        return std::nullopt;
    // 2^40 seconds times 1000 is about 1.1e15 ms, far inside 64 bits.
    constexpr std::int64_t limit = std::int64_t(1) << 40;
    return toInteger(value.toDouble(), -limit, limit);
}

std::chrono::milliseconds delay(std::chrono::milliseconds value, std::chrono::milliseconds ceiling) {
    // A negative ceiling is raised to zero first, so std::clamp always gets low ≤ high. For
    // example, -5 ms with a ceiling of -1 ms gives 0.
    return std::clamp(value, std::chrono::milliseconds(0), std::max(ceiling, std::chrono::milliseconds(0)));
}

} // namespace Clamp
