#pragma once

#include <QJsonValue>
#include <chrono>
#include <cstdint>
#include <optional>

// Numbers that come from a server or a clock, made safe to compute with. Converting an out-of-range double
// to an integer, or multiplying a huge count of seconds into milliseconds, is undefined behaviour; a token
// claiming to expire in the year 10^290 must give a large but ordinary number instead.
namespace Clamp {

// value truncated toward zero and clamped into [low, high]; NaN gives low.
std::int64_t toInteger(double value, std::int64_t low, std::int64_t high);

// A JSON number as whole seconds clamped into ±2^40 (about 35,000 years either side of 1970), or none when
// the value is not a number. Seconds in that range can be turned into milliseconds without overflow.
std::optional<std::int64_t> seconds(const QJsonValue& value);

// A delay kept within [0, ceiling], so that a timer never gets a negative or an overflowing interval.
std::chrono::milliseconds delay(std::chrono::milliseconds value, std::chrono::milliseconds ceiling);

} // namespace Clamp
