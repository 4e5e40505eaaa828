#include "Platform/linux/QtAppShell.h"

#include "Platform/SystemLog.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPlatformSurfaceEvent>
#include <QProcess>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

// Brings in Xlib, whose macros (Bool, Status, ...) break Qt headers included after it.
#include "Platform/linux/X11ErrorTrap.h"

namespace {

Display* x11Display() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->display() : nullptr;
}

// The name the running window manager gives itself (EWMH), empty when none says.
QByteArray windowManagerName(Display* display) {
    // The window a manager that has since died left named on the root is gone: a request error, not an end.
    X11ErrorTrap trap(display);
    QByteArray name;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    if (XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type, &format,
                           &count, &after, &data) != Success ||
        !data)
        return name;
    const Window manager = count == 1 && format == 32 ? *reinterpret_cast<Window*>(data) : None;
    XFree(data);
    data = nullptr;
    if (manager == None)
        return name;
    const Atom wmName = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    if (XGetWindowProperty(display, manager, wmName, 0, 64, False, utf8, &type, &format, &count, &after,
                           &data) == Success &&
        data) {
        if (format == 8)
            name = QByteArray(reinterpret_cast<const char*>(data), int(count));
        XFree(data);
    }
    return name;
}

// Openbox takes no notice of the Motif hint by which Qt asks for no minimise button (on purpose, as its
// source says); the one thing that takes minimising away there is the toolbar window type. Other window
// managers honour the hint, and a toolbar type would cost the window its place in their task switchers.
void markAsToolbar(QWindow& window) {
    Display* display = x11Display();
    if (!display || windowManagerName(display) != "Openbox")
        return;
    const Atom types[] = {XInternAtom(display, "_NET_WM_WINDOW_TYPE_TOOLBAR", False),
                          XInternAtom(display, "_NET_WM_WINDOW_TYPE_NORMAL", False)};
    XChangeProperty(display, static_cast<Window>(window.winId()),
                    XInternAtom(display, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(types), 2);
    XFlush(display);
}

// Qt gives a window a new native window at its first show after each close; each one gets the type before
// it is mapped, which is when the window manager reads it.
class MarkAsToolbar final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::PlatformSurface &&
            static_cast<QPlatformSurfaceEvent*>(event)->surfaceEventType() ==
                QPlatformSurfaceEvent::SurfaceCreated)
            markAsToolbar(*static_cast<QWindow*>(watched));
        return false;
    }
};

} // namespace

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

void QtAppShell::disallowMinimising(QWindow& window) {
    window.installEventFilter(new MarkAsToolbar(&window));
    if (window.handle())
        markAsToolbar(window);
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
