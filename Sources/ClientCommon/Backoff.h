#pragma once

#include <chrono>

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
