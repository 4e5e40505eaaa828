#include "Platform/linux/QtAppShell.h"

#include "Platform/SystemLog.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QProcess>
#include <QWindow>

void QtAppShell::setActivationPolicy(ActivationPolicy policy) { policy_ = policy; }

bool QtAppShell::hasVisibleWindows() const {
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (window->isVisible() && window->type() != Qt::Popup && window->type() != Qt::ToolTip)
            return true;
    }
    return false;
}

void QtAppShell::activate() {
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (window->isVisible() && !(window->flags() & Qt::WindowDoesNotAcceptFocus)) {
            window->raise();
            window->requestActivate();
        }
    }
}

void QtAppShell::terminate() { QCoreApplication::quit(); }

bool QtAppShell::relaunch(const QStringList& arguments) {
    const QString program = QCoreApplication::applicationFilePath();
    const bool started = QProcess::startDetached(program, arguments);
    if (!started)
        SystemLog::write(QStringLiteral("Could not start ") + program + QStringLiteral(" again"));
    return started;
}
