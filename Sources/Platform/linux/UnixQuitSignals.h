#pragma once

#include <csignal>
#include <functional>
#include <iterator>
#include <memory>

class QSocketNotifier;

// Turns SIGTERM (a desktop logging out, `systemctl --user stop`, a package upgrade), SIGINT and SIGHUP into a
// call on the main thread, so that a quit by signal runs the same shutdown as the menu's Quit. SIGINT and
// SIGHUP that the starting process left ignored (nohup, a script's `&`) stay ignored: whoever started us
// asked for the program to outlive them. SIGTERM is always taken, since it is how sessions and service
// managers end a program cleanly. SIGTERM and SIGINT are taken once: the same signal again, while a
// shutdown hangs, ends the program at once. Every SIGHUP asks to quit, since hang-ups come in pairs.
// Destroying it puts back the handlers it found. One per process, made on the main thread once the
// application object exists.
class UnixQuitSignals {
public:
    // quit receives the signal's name ("SIGTERM", "SIGINT", "SIGHUP").
    explicit UnixQuitSignals(std::function<void(const char* name)> quit);
    ~UnixQuitSignals();
    UnixQuitSignals(const UnixQuitSignals&) = delete;
    UnixQuitSignals& operator=(const UnixQuitSignals&) = delete;

private:
    static constexpr int numbers[] = {SIGTERM, SIGINT, SIGHUP};
    struct sigaction previous_[std::size(numbers)]{};
    bool installed_[std::size(numbers)]{};
    int readEnd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
};
