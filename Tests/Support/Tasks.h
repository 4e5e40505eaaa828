#pragma once

#include "Support/Desktop.h"

#include <optional>
#include <qcoro/qcorotask.h>

// Helpers for driving the program's coroutines from a test.

// Runs task and stores its result in *out when it finishes (the test keeps *out alive until then).
template <class T> QCoro::Task<> keep(QCoro::Task<T> task, std::optional<T>* out) {
    *out = co_await std::move(task);
}

// The same for a task without a result: *done becomes true when it finishes.
inline QCoro::Task<> keepVoid(QCoro::Task<> task, bool* done) {
    co_await std::move(task);
    *done = true;
}

// Runs task while processing Qt events (real sockets, real timers) until it finishes or timeoutMs passes; a
// task that does not finish fails the test and gives a default value. eachTurn as for waitUntil.
template <class T>
T awaitWithEvents(QCoro::Task<T>&& task, int timeoutMs = 10000, const std::function<void()>& eachTurn = {}) {
    std::optional<T> out;
    keep(std::move(task), &out);
    EXPECT_TRUE(waitUntil([&] { return out.has_value(); }, timeoutMs, eachTurn));
    return out.value_or(T{});
}
