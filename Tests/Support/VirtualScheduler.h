#pragma once

#include "Platform/Scheduler.h"

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>

// A scheduler whose clock moves only when the test says so. Posted blocks run in FIFO order; timers run in
// order of their due time (ties in the order they were started), each followed by the blocks it posted.
class VirtualScheduler final : public Scheduler {
public:
    void post(std::function<void()> fn) override;
    TimerId after(Duration delay, std::function<void()> fn) override;
    TimerId every(Duration interval, std::function<void()> fn) override;
    void cancel(TimerId id) override;
    Duration now() const override { return now_; }
    Duration nowIncludingSleep() const override { return now_ + slept_; }

    // Runs posted blocks (and timers already due) until nothing is left to run at the current time.
    void runUntilIdle();
    // Moves the clock forward by delta, running everything that falls due on the way, in time order.
    void advance(Duration delta);
    // The computer sleeps for delta: nowIncludingSleep() moves on, while now() and every timer stand still.
    void suspend(Duration delta) { slept_ += delta; }
    // Number of posted blocks waiting, and of timers pending.
    size_t pendingPosts() const;
    size_t pendingTimers() const { return timers_.size(); }
    // How long until the earliest pending timer falls due (nullopt: none pending).
    std::optional<Duration> nextDueIn() const {
        std::lock_guard lock(mutex_);
        if (queue_.empty())
            return std::nullopt;
        return std::get<0>(queue_.begin()->first) - now_;
    }

private:
    struct Timer {
        Duration interval;
        bool repeating;
        std::function<void()> fn;
    };
    bool runOnePost();
    bool runOneDueTimer();

    mutable std::mutex mutex_;
    std::deque<std::function<void()>> posts_;
    // (due time, start order) → timer id
    std::map<std::tuple<Duration, std::uint64_t>, TimerId> queue_;
    std::map<TimerId, Timer> timers_;
    Duration now_{0};
    Duration slept_{0};
    TimerId nextId_ = 1;
    std::uint64_t nextOrder_ = 0;
};
