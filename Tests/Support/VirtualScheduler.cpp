/*
 * A scheduler whose clock only tests move. Posts sit in a mutex-guarded FIFO. Timers use two maps:
 * timers_ holds each live timer by id, and queue_ orders pending firings by (due time, start
 * order). runUntilIdle drains all posts, then runs one due timer, then drains posts again, until
 * neither is left. advance moves the clock to each queued due time up to the target in turn, then
 * to the target itself.
 */
#include "Support/VirtualScheduler.h"

void VirtualScheduler::post(std::function<void()> fn) {
    std::lock_guard lock(mutex_);
    posts_.push_back(std::move(fn));
}

Scheduler::TimerId VirtualScheduler::after(Duration delay, std::function<void()> fn) {
    const TimerId id = nextId_++;
    timers_.emplace(id, Timer{delay, false, std::move(fn)});
    // nextOrder_ breaks ties, so two timers due at the same time run in the order they were
    // started.
    queue_.emplace(std::make_tuple(now_ + delay, nextOrder_++), id);
    return id;
}

Scheduler::TimerId VirtualScheduler::every(Duration interval, std::function<void()> fn) {
    const TimerId id = nextId_++;
    timers_.emplace(id, Timer{interval, true, std::move(fn)});
    queue_.emplace(std::make_tuple(now_ + interval, nextOrder_++), id);
    return id;
}

void VirtualScheduler::cancel(TimerId id) {
    // An unknown or finished id has nothing to remove. Otherwise a linear search drops its single
    // queue entry.
    if (timers_.erase(id) == 0)
        return;
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
        if (it->second == id) {
            queue_.erase(it);
            break;
        }
    }
}

size_t VirtualScheduler::pendingPosts() const {
    std::lock_guard lock(mutex_);
    return posts_.size();
}

bool VirtualScheduler::runOnePost() {
    std::function<void()> fn;
    {
        std::lock_guard lock(mutex_);
        if (posts_.empty())
            return false;
        // The function is taken out and run after unlocking, so it can post again without
        // deadlocking on mutex_.
        fn = std::move(posts_.front());
        posts_.pop_front();
    }
    fn();
    return true;
}

bool VirtualScheduler::runOneDueTimer() {
    if (queue_.empty() || std::get<0>(queue_.begin()->first) > now_)
        return false;
    const TimerId id = queue_.begin()->second;
    queue_.erase(queue_.begin());
    auto it = timers_.find(id);
    if (it == timers_.end())
        return true;
    // fn is copied because the timer entry may be erased first, or removed by fn itself through
    // cancel.
    std::function<void()> fn = it->second.fn;
    if (it->second.repeating)
        queue_.emplace(std::make_tuple(now_ + it->second.interval, nextOrder_++), id);
    else
        timers_.erase(it);
    fn();
    return true;
}

void VirtualScheduler::runUntilIdle() {
    for (;;) {
        while (runOnePost()) {
        }
        // Each timer's posts drain before the next timer runs.
        if (!runOneDueTimer())
            break;
    }
}

void VirtualScheduler::advance(Duration delta) {
    const Duration target = now_ + delta;
    runUntilIdle();
    while (!queue_.empty() && std::get<0>(queue_.begin()->first) <= target) {
        // max keeps the clock from going back when an entry is already overdue.
        now_ = std::max(now_, std::get<0>(queue_.begin()->first));
        runUntilIdle();
    }
    // The clock ends exactly at target even with no timers: advance(35) from 0 leaves now() at 35.
    now_ = target;
    runUntilIdle();
}
