#pragma once

#include "Quillsong/engine/Log.h"
#include "Support/ScratchHome.h"
#include "Support/Tasks.h"
#include "Support/VirtualScheduler.h"

#include <QByteArray>
#include <QTemporaryDir>
#include <optional>
#include <qcoro/qcorotask.h>

namespace BackendTesting {

// A scratch HOME, so the log file of the lines under test stays out of the real one.
using ScopedHome = ScopedLogHome;

// Starts the awaited operation and runs the scheduler until nothing is left to run; gives its result if it
// has finished by then.
template <class T> std::optional<T> run(VirtualScheduler& scheduler, QCoro::Task<T>&& task) {
    std::optional<T> out;
    keep(std::move(task), &out);
    scheduler.runUntilIdle();
    return out;
}

// The same for an operation without a result; true when it has finished.
inline bool run(VirtualScheduler& scheduler, QCoro::Task<>&& task) {
    bool done = false;
    keepVoid(std::move(task), &done);
    scheduler.runUntilIdle();
    return done;
}

} // namespace BackendTesting
