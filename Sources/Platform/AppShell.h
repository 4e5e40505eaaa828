#pragma once

#include <QStringList>
#include <cstdint>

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
    // Makes the window, just shown, key and the application active as the answer to the user's own input at
    // inputTime (a key the program's tap took, KeyTapEvent::time): the window manager is told it is the user
    // who asks, so neither its focus-stealing prevention nor a full-screen window with the focus holds the
    // window back. Takes the place of the window's requestActivate() and of activate(); an inputTime of 0
    // (unknown) does just what they do.
    virtual void activateForInput(QWindow& window, std::uint64_t inputTime) = 0;
    // Asks the window manager to offer no minimising for the window (no button, no menu entry), for every
    // native window it gets. Call before the window is first shown.
    virtual void disallowMinimising(QWindow& window) = 0;
    // Ends the event loop; the caller returns normally.
    virtual void terminate() = 0;
    // Starts this program's executable again with the given arguments (no shell involved).
    virtual bool relaunch(const QStringList& arguments) = 0;
};
