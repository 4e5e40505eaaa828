#pragma once

#include "Quillsong/engine/Log.h"
#include "Support/VirtualScheduler.h"

#include <QByteArray>
#include <QTemporaryDir>
#include <optional>
#include <qcoro/qcorotask.h>

namespace BackendTesting {

// Points HOME at a scratch folder, so the log file of the lines under test stays out of the real one.
class ScopedHome {
public:
    ScopedHome() : oldHome_(qgetenv("HOME")) { qputenv("HOME", dir_.path().toUtf8()); }
    ~ScopedHome() {
        Log::waitForPendingAppends();
        qputenv("HOME", oldHome_);
    }

private:
    QTemporaryDir dir_;
    QByteArray oldHome_;
};

template <class T> QCoro::Task<> keep(QCoro::Task<T> task, std::optional<T>* out) {
    *out = co_await std::move(task);
}

// Starts the awaited operation and runs the scheduler until nothing is left to run; gives its result if it
// has finished by then.
template <class T> std::optional<T> run(VirtualScheduler& scheduler, QCoro::Task<T>&& task) {
    std::optional<T> out;
    keep(std::move(task), &out);
    scheduler.runUntilIdle();
    return out;
}

inline QCoro::Task<> keepVoid(QCoro::Task<> task, bool* done) {
    co_await std::move(task);
    *done = true;
}

// The same for an operation without a result; true when it has finished.
inline bool run(VirtualScheduler& scheduler, QCoro::Task<>&& task) {
    bool done = false;
    keepVoid(std::move(task), &done);
    scheduler.runUntilIdle();
    return done;
}

} // namespace BackendTesting
