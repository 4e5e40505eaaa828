#pragma once

#include <QObject>

class Scheduler;
class AppShell;

// The platform services the program runs on; main wires the real ones, tests wire fakes.
struct AppEnvironment {
    Scheduler& scheduler;
    AppShell& shell;
};

// Owns the program's long-lived objects and runs its launch sequence.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    explicit AppDelegate(AppEnvironment environment, QObject* parent = nullptr);

    // Runs once, on the main thread, when the event loop has started.
    void applicationDidFinishLaunching();

private:
    AppEnvironment env_;
};
