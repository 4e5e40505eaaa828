#include "Platform/linux/QtAppShell.h"

#include "Platform/SystemLog.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPlatformSurfaceEvent>
#include <QProcess>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

// Brings in Xlib, whose macros (Bool, Status, ...) break Qt headers included after it.
#include "Platform/linux/X11ErrorTrap.h"

namespace {

Display* x11Display() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->display() : nullptr;
}

// The window a window-typed property of `window` names; None when it has none.
Window windowProperty(Display* display, Window window, const char* name) {
    Window value = None;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1, False, XA_WINDOW, &type,
                           &format, &count, &after, &data) == Success &&
        data) {
        if (count == 1 && format == 32)
            value = *reinterpret_cast<Window*>(data);
        XFree(data);
    }
    return value;
}

// The name the running window manager gives itself (EWMH), empty when none says.
QByteArray windowManagerName(Display* display) {
    // The window a manager that has since died left named on the root is gone: a request error, not an end.
    X11ErrorTrap trap(display);
    QByteArray name;
    const Window manager = windowProperty(display, DefaultRootWindow(display), "_NET_SUPPORTING_WM_CHECK");
    if (manager == None)
        return name;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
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

// The window that carries a window's _NET_WM_USER_TIME: Qt keeps it on a small window of its own where the
// window manager asks for that (_NET_WM_USER_TIME_WINDOW), on the window itself otherwise.
Window userTimeWindow(Display* display, Window window) {
    const Window holder = windowProperty(display, window, "_NET_WM_USER_TIME_WINDOW");
    return holder != None ? holder : window;
}

// Asks the window manager to activate the window as a direct user action: source 2, which EWMH gives to
// "pagers and other clients that represent direct user actions", with the time of the user's input. An
// application's ordinary request (source 1) is held back by window managers that keep a full-screen window
// with the focus in front (fluxbox), however recent its time.
void requestActivation(Display* display, Window window, unsigned long time) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;
    event.xclient.data.l[1] = long(time);
    QWindow* focused = QGuiApplication::focusWindow();
    event.xclient.data.l[2] = focused ? long(focused->winId()) : None;
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &event);
    XFlush(display);
}

// Sends the activation once the window manager manages the window: it drops a request for a window it does
// not manage (yet), and a window shown just after it was hidden is not managed until it has handled the map
// request. Managing shows as the window put into the manager's frame, or mapped by a manager without frames;
// a manager may keep a window it manages unmapped (i3, behind a full-screen window) until it is activated.
// Forgotten when the window is hidden first.
class ActivateWhenManaged final : public QObject, public QAbstractNativeEventFilter {
public:
    ActivateWhenManaged(QWindow& window, unsigned long time)
        : QObject(&window), window_(window), time_(time) {
        QCoreApplication::instance()->installNativeEventFilter(this);
        connect(&window, &QWindow::visibleChanged, this, [this](bool visible) {
            if (!visible)
                deleteLater();
        });
    }
    ~ActivateWhenManaged() override { QCoreApplication::instance()->removeNativeEventFilter(this); }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if (eventType != "xcb_generic_event_t" || done_ ||
            !managed(*static_cast<xcb_generic_event_t*>(message)))
            return false;
        done_ = true;
        if (Display* display = x11Display()) {
            X11ErrorTrap trap(display);
            requestActivation(display, window_.winId(), time_);
        }
        deleteLater();
        return false;
    }

private:
    bool managed(const xcb_generic_event_t& event) const {
        const WId id = window_.winId();
        switch (event.response_type & 0x7f) {
        case XCB_MAP_NOTIFY:
            return reinterpret_cast<const xcb_map_notify_event_t&>(event).window == id;
        case XCB_REPARENT_NOTIFY: {
            // Given back to the root, it is the end of the management before the window was hidden.
            const auto& reparent = reinterpret_cast<const xcb_reparent_notify_event_t&>(event);
            return reparent.window == id && reparent.parent != DefaultRootWindow(x11Display());
        }
        default:
            return false;
        }
    }

    QWindow& window_;
    const unsigned long time_;
    bool done_ = false;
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

void QtAppShell::activateForInput(QWindow& window, std::uint64_t inputTime) {
    Display* display = x11Display();
    if (!display || inputTime == 0 || !window.handle()) {
        window.requestActivate();
        activate();
        return;
    }
    delete pendingActivation_;
    // X server times are 32 bits wide and wrap around.
    const auto time = static_cast<unsigned long>(inputTime & 0xffffffffu);
    const auto id = static_cast<Window>(window.winId());
    X11ErrorTrap trap(display);
    // Qt stamped the window with the last event time Qt's own connection saw when it mapped it; the key
    // that asked for it went to our tap's connection, so that time is older than the user's action.
    XChangeProperty(display, userTimeWindow(display, id), XInternAtom(display, "_NET_WM_USER_TIME", False),
                    XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&time), 1);
    // A window just shown from hidden is not mapped until the window manager has handled it; a minimised
    // one is managed all along, and the request brings it back.
    XWindowAttributes attributes;
    const bool mapped = XGetWindowAttributes(display, id, &attributes) && attributes.map_state != IsUnmapped;
    if (mapped || (window.windowStates() & Qt::WindowMinimized))
        requestActivation(display, id, time);
    else
        pendingActivation_ = new ActivateWhenManaged(window, time);
    XFlush(display);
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
