#include "Platform/linux/QtAppShell.h"

#include "Platform/SystemLog.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QProcess>
#include <QWindow>

void QtAppShell::setActivationPolicy(ActivationPolicy policy) {
    policy_ = policy;
}

bool QtAppShell::hasVisibleWindows() const {
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (window->isVisible() && window->type() != Qt::Popup && window->type() != Qt::ToolTip)
            return true;
    }
    return false;
}

void QtAppShell::activate() {
    // X11 has no application-wide activation, only the focus of one window, and the last window to ask for
    // the focus gets it. The program makes its window key before it activates itself, so asking again for
    // every window here would hand the focus to whichever of them came last. When one of our windows already
    // has the focus the application is active and nothing is asked; otherwise only a window that cannot be
    // mistaken for another, the one visible window that takes the focus, is brought forward.
    if (QGuiApplication::focusWindow())
        return;
    QWindow* only = nullptr;
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (!window->isVisible() || (window->flags() & Qt::WindowDoesNotAcceptFocus) ||
            window->type() == Qt::Popup || window->type() == Qt::ToolTip)
            continue;
        if (only)
            return; // several: each keeps the focus request the program made for it
        only = window;
    }
    if (only) {
        only->raise();
        only->requestActivate();
    }
}

void QtAppShell::terminate() {
    QCoreApplication::quit();
}

bool QtAppShell::relaunch(const QStringList& arguments) {
    const QString program = QCoreApplication::applicationFilePath();
    const bool started = QProcess::startDetached(program, arguments);
    if (!started)
        SystemLog::write(QStringLiteral("Could not start ") + program + QStringLiteral(" again"));
    return started;
}
