#pragma once

#include "Platform/Scheduler.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <ctime>
#include <unordered_map>

class QTimer;

// The scheduler of the running program: the Qt event loop of the thread that created it (the main thread).
class QtScheduler final : public Scheduler {
public:
    // Reads the system clock of a clock id (clock_gettime); tests hand in a clock that jumps as a suspend
    // makes it.
    using ClockReader = std::function<Duration(clockid_t)>;
    static Duration systemClock(clockid_t id);

    explicit QtScheduler(ClockReader readClock = &systemClock);
    ~QtScheduler() override;

    void post(std::function<void()> fn) override;
    TimerId after(Duration delay, std::function<void()> fn) override;
    TimerId every(Duration interval, std::function<void()> fn) override;
    void cancel(TimerId id) override;
    Duration now() const override;
    Duration nowIncludingSleep() const override;

private:
    TimerId startTimer(Duration interval, bool repeating, std::function<void()> fn);

    QObject context_;
    QElapsedTimer clock_;
    ClockReader readClock_;
    Duration sleepClockOrigin_{0};
    TimerId nextId_ = 1;
    std::unordered_map<TimerId, QPointer<QTimer>> timers_;
};
