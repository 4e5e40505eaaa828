#pragma once

#include <QByteArrayView>
#include <QDateTime>
#include <chrono>
#include <optional>

// The HTTP Retry-After header: how long a busy or failing service asks to be left alone.
namespace RetryAfter {

// A whole number of seconds, or an HTTP date measured against `now` (a date already past gives zero).
// None for an absent or unreadable value. Very large values are kept at a billion seconds, so a caller can
// compute with them safely; how long it is willing to wait is its own choice.
std::optional<std::chrono::seconds> parse(QByteArrayView value, const QDateTime& now);

} // namespace RetryAfter
