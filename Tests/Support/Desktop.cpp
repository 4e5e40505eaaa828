/*
 * Helpers for desktop tests that work against a real X server through Xlib and the xdotool
 * program. waitUntil is the polling loop the other waits build on, running Qt's event loop between
 * checks. xInputFocusIn and xContentPosition use one shared connection, while exposeAsUncovered,
 * xServerTime and windowManagerCaughtUp each open and close their own. showFocused goes through
 * activate, which falls back to xdotool when asking Qt is not enough. dragByTitleBar moves the
 * real pointer with xdotool and calls windowManagerCaughtUp after every step; shellWindowGeometry
 * parses what xdotool prints.
 */
#include "Support/Desktop.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QWidget>
#include <QWindow>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {
// One connection for the whole test binary: some questions are asked on every turn of a wait.
Display* sharedDisplay() {
    // Opened on the first call and never closed; a null result is kept as well, so every later
    // caller also gets null.
    static Display* display = XOpenDisplay(nullptr);
    return display;
}
} // namespace

// The condition is checked before the clock, so a timeout of 0 still gets one check, and the
// return value is always the condition's last value.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs, const std::function<void()>& eachTurn) {
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        if (eachTurn)
            eachTurn();
        if (condition())
            return true;
        if (clock.elapsed() >= timeoutMs)
            return false;
        // Handling events for at most 5 ms per turn lets Qt take in exposure and focus changes
        // without the loop spinning.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

bool xInputFocusIn(WId window) {
    Display* display = sharedDisplay();
    if (!display || !window)
        return false;
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    // Walks up from the focused X window through its parents, so focus on any descendant of window
    // counts; None or PointerRoot as focus gives false.
    for (Window at = focus; at != None && at != PointerRoot;) {
        if (at == window)
            return true;
        Window root = None, parent = None;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, at, &root, &parent, &children, &count))
            return false;
        // Only the parent is needed; the child list is freed at once.
        if (children)
            XFree(children);
        // Reaching the root without meeting window means the focus is elsewhere.
        if (at == root)
            return false;
        at = parent;
    }
    return false;
}

void exposeAsUncovered(WId window) {
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return;
    // A width and height of 0 reach to the window's edges, and True makes the server send Expose
    // events for that whole area.
    XClearArea(display, window, 0, 0, 0, 0, True);
    XCloseDisplay(display);
}

unsigned long xServerTime() {
    // The server stamps a property change with its time and tells the window's owner.
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return 0;
    // The probe window is never mapped; appending zero bytes changes no data, but the server still
    // sends PropertyNotify with its time stamp.
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(display, window, PropertyChangeMask);
    XChangeProperty(display, window, XA_WM_NAME, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent event;
    // Blocks until that PropertyNotify arrives; the probe window goes away when the connection
    // closes.
    XWindowEvent(display, window, PropertyChangeMask, &event);
    XCloseDisplay(display);
    return event.xproperty.time;
}

namespace {
// Waits 1 s after Qt's own request, then makes up to three xdotool activations with 4 s each, so a
// refusal can take about 13 s before false.
bool activate(QWindow& window, const std::function<bool()>& focused) {
    window.show();
    window.raise();
    window.requestActivate();
    if (waitUntil(focused, 1000))
        return true;
    for (int attempt = 0; attempt < 3; ++attempt) {
        QProcess::execute(QStringLiteral("xdotool"),
                          {QStringLiteral("windowactivate"), QString::number(window.winId())});
        if (waitUntil(focused, 4000))
            return true;
    }
    return false;
}
} // namespace

bool showFocused(QWindow& window) {
    // Qt's exposure and activation are not enough on their own, because the X input focus can lag
    // behind them.
    return activate(window,
                    [&] { return window.isExposed() && window.isActive() && xInputFocusIn(window.winId()); });
}

bool showFocused(QWidget& widget) {
    widget.show();
    widget.activateWindow();
    // A widget without a window handle returns false without waiting; the X focus is checked on
    // its top-level window.
    return widget.windowHandle() && activate(*widget.windowHandle(), [&] {
               return widget.hasFocus() && widget.isActiveWindow() && xInputFocusIn(widget.window()->winId());
           });
}

bool windowManagerCaughtUp(int timeoutMs) {
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    const Window root = DefaultRootWindow(display);
    // The unmapped probe is what the window manager is asked about.
    const Window probe = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
    const Atom extents = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
    XEvent request{};
    request.xclient.type = ClientMessage;
    request.xclient.window = probe;
    request.xclient.message_type = XInternAtom(display, "_NET_REQUEST_FRAME_EXTENTS", False);
    request.xclient.format = 32;
    // Sent to the root with these masks, as requests to the window manager are; XSync makes sure
    // it reached the server before polling starts.
    XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &request);
    XSync(display, False);
    const bool answered = waitUntil(
        [&] {
            Atom type = None;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            XGetWindowProperty(display, probe, extents, 0, 4, False, XA_CARDINAL, &type, &format, &count,
                               &after, &data);
            if (data)
                XFree(data);
            // Four values (left, right, top, bottom) mean the window manager has answered.
            return count == 4;
        },
        timeoutMs);
    // The probe is destroyed whether an answer came or not.
    XDestroyWindow(display, probe);
    XCloseDisplay(display);
    return answered;
}

QPoint xContentPosition(WId window) {
    Display* display = sharedDisplay();
    if (!display || !window)
        return {};
    int x = 0, y = 0;
    Window child = None;
    // Mapping the window's own origin into root coordinates gives the content's top-left corner;
    // child is not used.
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    return {x, y};
}

bool dragByTitleBar(QWindow& window, QPoint by) {
    // Non-null frame margins mean the window manager has framed the window, so the title bar's
    // height is known.
    if (!waitUntil([&] { return window.isExposed() && !window.frameMargins().isNull(); }))
        return false;
    const QPoint from = xContentPosition(window.winId());
    // Centred across the width, half the top margin above the content: content at (100, 200),
    // width 400, top margin 30 gives (300, 185).
    const QPoint grip(from.x() + window.width() / 2, from.y() - window.frameMargins().top() / 2);
    // Each step is handled by the window manager before the next, as at a hand's pace: some window managers
    // start a move only once the pointer has left a small square around the press.
    const auto step = [](const QStringList& arguments) {
        return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0 && windowManagerCaughtUp();
    };
    const auto moveTo = [&](QPoint at) {
        return step({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())});
    };
    bool done = moveTo(grip) && step({QStringLiteral("mousedown"), QStringLiteral("1")});
    // The move comes in quarters: by (80, 40) goes through grip offsets (20, 10), (40, 20), (60,
    // 30), (80, 40).
    for (int part = 1; done && part <= 4; ++part)
        done = moveTo(grip + by * part / 4);
    // The button is released even after a failed step, so it is never left pressed; an earlier
    // failure still makes the result false.
    done = step({QStringLiteral("mouseup"), QStringLiteral("1")}) && done;
    // Done once the window has heard of its move too, as it has before the user's next click reaches it.
    return done && waitUntil([&] {
               return xContentPosition(window.winId()) == from + by && window.position() == from + by;
           });
}

QRect shellWindowGeometry(const QString& xdotoolOutput) {
    QRect rect;
    // Each line is KEY=value, with the value after the first '='; other keys are ignored and
    // missing ones keep QRect's defaults. "X=10", "Y=20", "WIDTH=300", "HEIGHT=200" give QRect(10,
    // 20, 300, 200) in any line order.
    for (const QString& line : xdotoolOutput.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const int value = line.section(QLatin1Char('='), 1).toInt();
        if (line.startsWith(QLatin1String("X=")))
            rect.moveLeft(value);
        else if (line.startsWith(QLatin1String("Y=")))
            rect.moveTop(value);
        else if (line.startsWith(QLatin1String("WIDTH=")))
            rect.setWidth(value);
        else if (line.startsWith(QLatin1String("HEIGHT=")))
            rect.setHeight(value);
    }
    return rect;
}
