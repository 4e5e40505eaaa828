/*
 * Computes a doubling retry delay capped by a ceiling, spreads it with a random unit, and for
 * sign-in raises the pause to the service's Retry-After, itself capped.
 */
#include "ClientCommon/Backoff.h"

#include <algorithm>
#include <cmath>

std::chrono::milliseconds Backoff::delay(int retry) const {
    // A negative retry counts as 0; with first 1000 ms, retry 3 gives 8000 ms, and retry 5 gives
    // 32000 ms, cut to the 16000 ms ceiling.
    const int doublings = std::clamp(retry, 0, std::max(maxDoublings, 0));
    // In floating point: a long run of failures must reach the ceiling, not overflow past it.
    const double grown = double(first.count()) * std::pow(2.0, doublings);
    return std::chrono::milliseconds(
        std::chrono::milliseconds::rep(std::min(grown, double(ceiling.count()))));
}

std::chrono::milliseconds Backoff::jittered(std::chrono::milliseconds delay, double unit) {
    return std::chrono::milliseconds(std::chrono::milliseconds::rep(double(delay.count()) * (0.5 + unit)));
}

std::chrono::milliseconds SignInRetry::delay(int retry, std::optional<std::chrono::seconds> retryAfter) {
    std::chrono::milliseconds pause = backoff.delay(retry);
    // Retry 0 with Retry-After 600 s waits 300 s: the request is capped first, then wins over the
    // 1 s backoff.
    if (retryAfter)
        pause = std::max<std::chrono::milliseconds>(pause, std::min(*retryAfter, longestRetryAfter));
    return pause;
}
