#include "Platform/linux/QtScheduler.h"

#include <QMetaObject>
#include <QTimer>

#include <algorithm>
#include <limits>
#include <time.h>

Scheduler::Duration QtScheduler::systemClock(clockid_t id) {
    timespec now{};
    clock_gettime(id, &now);
    return std::chrono::duration_cast<Scheduler::Duration>(std::chrono::seconds(now.tv_sec) +
                                                           std::chrono::nanoseconds(now.tv_nsec));
}

// CLOCK_BOOTTIME is CLOCK_MONOTONIC plus the time spent suspended; Qt's clocks leave that time out.
QtScheduler::QtScheduler(ClockReader readClock)
    : readClock_(std::move(readClock)), sleepClockOrigin_(readClock_(CLOCK_BOOTTIME)) {
    clock_.start();
}

QtScheduler::~QtScheduler() {
    for (auto& [id, timer] : timers_)
        delete timer.data();
}

void QtScheduler::post(std::function<void()> fn) {
    // A queued invocation on an object of the main thread keeps FIFO order with every other post.
    QMetaObject::invokeMethod(&context_, std::move(fn), Qt::QueuedConnection);
}

Scheduler::TimerId QtScheduler::after(Duration delay, std::function<void()> fn) {
    return startTimer(delay, false, std::move(fn));
}

Scheduler::TimerId QtScheduler::every(Duration interval, std::function<void()> fn) {
    return startTimer(interval, true, std::move(fn));
}

Scheduler::TimerId QtScheduler::startTimer(Duration interval, bool repeating, std::function<void()> fn) {
    const TimerId id = nextId_++;
    auto* timer = new QTimer(&context_);
    timer->setSingleShot(!repeating);
    timer->setTimerType(Qt::PreciseTimer);
    // QTimer counts in int milliseconds: a longer interval would wrap to a negative one, which it refuses,
    // and the block would never run.
    timer->setInterval(
        std::clamp<Duration>(interval, Duration(0), Duration(std::numeric_limits<int>::max())));
    QObject::connect(timer, &QTimer::timeout, timer, [this, id, repeating, fn = std::move(fn), timer] {
        if (!repeating) {
            timers_.erase(id);
            timer->deleteLater();
        }
        fn();
    });
    timers_.emplace(id, timer);
    timer->start();
    return id;
}

void QtScheduler::cancel(TimerId id) {
    auto it = timers_.find(id);
    if (it == timers_.end())
        return;
    if (it->second) {
        it->second->stop();
        it->second->deleteLater();
    }
    timers_.erase(it);
}

Scheduler::Duration QtScheduler::now() const {
    return Duration(clock_.elapsed());
}

Scheduler::Duration QtScheduler::nowIncludingSleep() const {
    return readClock_(CLOCK_BOOTTIME) - sleepClockOrigin_;
}
