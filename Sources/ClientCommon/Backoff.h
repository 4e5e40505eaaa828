#pragma once

#include <chrono>
#include <optional>

// How long to wait before the next try after failures in a row: the first delay, doubled with every further
// failure, never above the ceiling. The clients use it for reconnects, reloads and polling.
struct Backoff {
    std::chrono::milliseconds first{1000};
    std::chrono::milliseconds ceiling{16000};
    // The delay stops doubling after this many doublings, even below the ceiling.
    int maxDoublings = 62;

    // The delay before try `retry` (0: the first retry after the first failure).
    std::chrono::milliseconds delay(int retry) const;

    // `delay` scaled into 0.5× … 1.5× by `unit` (0 ≤ unit < 1, a random draw), so that many clients cut off
    // together do not all come back at the same moment.
    static std::chrono::milliseconds jittered(std::chrono::milliseconds delay, double unit);
};

// The pause before another try of a sign-in request that failed in a way that may pass (the backend log-in,
// a token refresh): 1 s, doubling up to a minute, and never sooner than the service's Retry-After, which is
// honoured up to five minutes (a service asking for more still gets a try now and then).
namespace SignInRetry {
inline constexpr Backoff backoff{std::chrono::seconds(1), std::chrono::seconds(60), 6};
inline constexpr std::chrono::seconds longestRetryAfter{300};
// `retry` 0 is the pause after the first failure.
std::chrono::milliseconds delay(int retry, std::optional<std::chrono::seconds> retryAfter);
} // namespace SignInRetry
