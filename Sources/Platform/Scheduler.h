#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

// Every "later on the main thread" of the program goes through a Scheduler: posted blocks, one-shot delays
// and repeating timers. The real one runs on the Qt event loop; tests use a virtual-time one so that "30 s
// later" or "after the handler returned" can be stepped through without sleeping.
class Scheduler {
public:
    using Duration = std::chrono::milliseconds;
    using TimerId = std::uint64_t;
    static constexpr TimerId NoTimer = 0;

    virtual ~Scheduler() = default;

    // Runs fn on the main thread after everything posted before it. Safe to call from any thread.
    virtual void post(std::function<void()> fn) = 0;
    // Runs fn once on the main thread after delay. Main thread only.
    virtual TimerId after(Duration delay, std::function<void()> fn) = 0;
    // Runs fn on the main thread every interval until cancelled. Main thread only.
    virtual TimerId every(Duration interval, std::function<void()> fn) = 0;
    // Stops a pending delay or a repeating timer; unknown or finished ids are ignored.
    virtual void cancel(TimerId id) = 0;
    // Monotonic time since an arbitrary origin. It stands still while the computer sleeps, as the timers do.
    virtual Duration now() const = 0;
    // Monotonic time since an arbitrary origin that goes on while the computer sleeps: for ages a person
    // reads against the time of day, which a suspend must not shorten. No timer counts on it.
    virtual Duration nowIncludingSleep() const = 0;
};

// A one-shot timer that a new start replaces (auto-hide, debounce): starting it again cancels the pending
// run.
class ReplacingTimer {
public:
    explicit ReplacingTimer(Scheduler& scheduler) : scheduler_(scheduler) {}
    ~ReplacingTimer() { cancel(); }
    ReplacingTimer(const ReplacingTimer&) = delete;
    ReplacingTimer& operator=(const ReplacingTimer&) = delete;

    void start(Scheduler::Duration delay, std::function<void()> fn) {
        cancel();
        id_ = scheduler_.after(delay, [this, fn = std::move(fn)] {
            id_ = Scheduler::NoTimer;
            fn();
        });
    }
    void cancel() {
        if (id_ != Scheduler::NoTimer)
            scheduler_.cancel(id_);
        id_ = Scheduler::NoTimer;
    }
    bool isActive() const { return id_ != Scheduler::NoTimer; }

private:
    Scheduler& scheduler_;
    Scheduler::TimerId id_ = Scheduler::NoTimer;
};
