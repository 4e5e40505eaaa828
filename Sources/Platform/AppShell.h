#pragma once

#include <QStringList>

class QWindow;

// The application object as the program sees it: its activation policy, its windows, quitting and starting
// itself again. Linux has no Dock, so the policy is recorded and only decides whether our windows are raised.
class AppShell {
public:
    enum class ActivationPolicy { Accessory, Regular };

    virtual ~AppShell() = default;

    virtual void setActivationPolicy(ActivationPolicy policy) = 0;
    virtual ActivationPolicy activationPolicy() const = 0;
    // Whether any window of the application is visible (a visible overlay panel counts).
    virtual bool hasVisibleWindows() const = 0;
    // Makes the application the active one ("activate, ignoring other applications") without moving the
    // focus from the window it has just made key to another of its windows.
    virtual void activate() = 0;
    // Asks the window manager to offer no minimising for the window (no button, no menu entry), for every
    // native window it gets. Call before the window is first shown.
    virtual void disallowMinimising(QWindow& window) = 0;
    // Ends the event loop; the caller returns normally.
    virtual void terminate() = 0;
    // Starts this program's executable again with the given arguments (no shell involved).
    virtual bool relaunch(const QStringList& arguments) = 0;
};
