#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>

// What the benchmarks that need the test desktop share.

// The process's application object of type App, or null without an X display (the benchmark then skips).
template <class App> App* desktopApp(const char* name) {
    static int argc = 1;
    static char* argv[] = {const_cast<char*>(name), nullptr};
    static App* instance = qEnvironmentVariableIsEmpty("DISPLAY") ? nullptr : new App(argc, argv);
    return instance;
}

// The longest the event loop went without a turn while the meter runs, timed by a timer that fires on every
// turn of the loop.
class StallMeter {
public:
    StallMeter() {
        sinceTurn_.start();
        ticker_.setInterval(0);
        QObject::connect(&ticker_, &QTimer::timeout, [this] { note(); });
        ticker_.start();
    }
    // Counts the time since the last turn as well, for a stall still going on.
    void note() {
        longestMs_ = std::max(longestMs_, sinceTurn_.nsecsElapsed() / 1e6);
        sinceTurn_.restart();
    }
    void stop() { ticker_.stop(); }
    double longestMs() const { return longestMs_; }

private:
    QElapsedTimer sinceTurn_;
    QTimer ticker_;
    double longestMs_ = 0;
};
