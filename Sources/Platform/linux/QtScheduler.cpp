#include "Platform/linux/QtScheduler.h"

#include <QMetaObject>
#include <QTimer>

QtScheduler::QtScheduler() {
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
    timer->setInterval(interval);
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
