#include "Platform/linux/QtAppShell.h"

#include "Support/Desktop.h"
#include "Support/PrivateDisplay.h"

#include <QCoreApplication>
#include <QProcess>
#include <QScopeGuard>
#include <QWindow>
#include <cstdio>
#include <gtest/gtest.h>
#include <poll.h>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

// Real windows on the test desktop: a visible non-activating panel counts as a visible window.
TEST(QtAppShell, VisibleWindowsIncludeAFloatingPanel) {
    QUILLSONG_REQUIRE_DESKTOP();
    QtAppShell shell;
    EXPECT_FALSE(shell.hasVisibleWindows());
    QWindow panel;
    panel.setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                   Qt::WindowDoesNotAcceptFocus);
    panel.resize(200, 80);
    panel.show();
    waitUntil([&] { return panel.isExposed(); });
    EXPECT_TRUE(shell.hasVisibleWindows());
    panel.hide();
    EXPECT_FALSE(shell.hasVisibleWindows());
}

// Opening a window while another of ours has the focus: the window is made key first, then the application
// is activated, which must leave the focus with the window just opened.
TEST(QtAppShell, ActivatingKeepsTheFocusOnTheWindowJustMadeKey) {
    QUILLSONG_REQUIRE_DESKTOP();
    QtAppShell shell;
    QWindow opened, other; // created in this order, so the older window comes first in the window list
    opened.resize(200, 100);
    other.resize(200, 100);
    ASSERT_TRUE(showFocused(opened));
    ASSERT_TRUE(showFocused(other));

    opened.raise();
    opened.requestActivate();
    shell.activate();

    EXPECT_TRUE(waitUntil([&] { return opened.isActive(); }));
    waitUntil([] { return false; }, 300); // a later focus change would show here
    EXPECT_TRUE(opened.isActive());
    EXPECT_FALSE(other.isActive());
}

namespace {

const char* const activationChild = "QUILLSONG_TEST_ACTIVATION_CHILD";

// A number a property of the window holds; 0 when it has none.
unsigned long numberProperty(Display* display, Window window, const char* name, Atom type) {
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0, after = 0, value = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1, False, type, &actualType,
                           &format, &count, &after, &data) == Success &&
        data) {
        if (count == 1 && format == 32)
            value = *reinterpret_cast<unsigned long*>(data);
        XFree(data);
    }
    return value;
}

// A window manager reduced to what an activation needs: it tells clients to keep their user time on a window
// of its own (_NET_WM_USER_TIME_WINDOW), as mutter and marco do, maps what asks to be mapped, and keeps each
// activation request sent to it with the user time it then read where it asked for it.
class StandInWindowManager {
public:
    struct Activation {
        Window window;
        long source;
        unsigned long time;
        unsigned long userTime;
    };

    explicit StandInWindowManager(Display* display) : display_(display) {
        const Window root = DefaultRootWindow(display);
        check_ = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
        const Atom checkAtom = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
        for (Window on : {root, check_})
            XChangeProperty(display, on, checkAtom, XA_WINDOW, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&check_), 1);
        const Atom supported[] = {checkAtom, XInternAtom(display, "_NET_ACTIVE_WINDOW", False),
                                  XInternAtom(display, "_NET_WM_USER_TIME", False),
                                  XInternAtom(display, "_NET_WM_USER_TIME_WINDOW", False)};
        XChangeProperty(display, root, XInternAtom(display, "_NET_SUPPORTED", False), XA_ATOM, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(supported), 4);
        XSelectInput(display, root, SubstructureRedirectMask | SubstructureNotifyMask);
        XSync(display, False);
    }
    ~StandInWindowManager() { XDestroyWindow(display_, check_); }

    void handleEvents() {
        while (XPending(display_)) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == MapRequest) {
                XMapWindow(display_, event.xmaprequest.window);
            } else if (event.type == ConfigureRequest) {
                const XConfigureRequestEvent& request = event.xconfigurerequest;
                XWindowChanges changes{request.x, request.y, request.width, request.height, 0, None, 0};
                XConfigureWindow(display_, request.window,
                                 request.value_mask & (CWX | CWY | CWWidth | CWHeight), &changes);
            } else if (event.type == ClientMessage &&
                       event.xclient.message_type == XInternAtom(display_, "_NET_ACTIVE_WINDOW", False)) {
                const Window window = event.xclient.window;
                const Window holder = numberProperty(display_, window, "_NET_WM_USER_TIME_WINDOW", XA_WINDOW);
                activations.push_back(
                    {window, event.xclient.data.l[0], static_cast<unsigned long>(event.xclient.data.l[1]),
                     holder ? numberProperty(display_, holder, "_NET_WM_USER_TIME", XA_CARDINAL) : 0});
            }
        }
    }

    std::vector<Activation> activations;

private:
    Display* display_;
    Window check_ = None;
};

} // namespace

// A window shown in answer to the user's key press asks the window manager for the focus as a direct user
// action (source 2), with the press's time written where the window manager reads a user time: on the window
// it asked clients to keep it on. The test desktop's openbox asks for no such window and heeds either source,
// so this runs on a display of its own with a stand-in window manager, and the window in a child process.
TEST(QtAppShell, ActivationForInputIsTheUsersWithThePressTimeWhereTheWindowManagerReadsIt) {
    QUILLSONG_REQUIRE_DESKTOP();
    if (qEnvironmentVariableIsSet(activationChild)) {
        QtAppShell shell;
        // Qt keeps a window's user time on a window of its own only once it has seen a time from the X
        // server, as it has in a program that has shown a window before.
        QWindow earlier, window;
        earlier.resize(100, 100);
        earlier.show();
        ASSERT_TRUE(waitUntil([&] { return earlier.isExposed(); }, 10000));
        window.resize(200, 100);
        window.show();
        ASSERT_TRUE(waitUntil([&] { return window.isExposed(); }, 10000));
        // Later than any time Qt has seen, so it cannot be taken for the stamp Qt put on the window itself.
        const unsigned long pressTime = xServerTime() + 1;
        std::printf("ACTIVATING %lu %lu\n", static_cast<unsigned long>(window.winId()), pressTime);
        std::fflush(stdout);
        shell.activateForInput(window, pressTime);
        // Kept until the window manager has read what it needs: the parent then closes our input.
        waitUntil(
            [] {
                pollfd input{0, POLLIN, 0};
                return poll(&input, 1, 0) > 0;
            },
            30000);
        return;
    }

    const PrivateDisplay privateDisplay({320, 240});
    ASSERT_FALSE(privateDisplay.name().isEmpty());
    Display* display = XOpenDisplay(privateDisplay.name().toLatin1().constData());
    ASSERT_NE(display, nullptr);
    const auto closeDisplay = qScopeGuard([&] { XCloseDisplay(display); });
    StandInWindowManager windowManager(display);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), privateDisplay.name());
    env.insert(QString::fromLatin1(activationChild), QStringLiteral("1"));
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=QtAppShell."
                                "ActivationForInputIsTheUsersWithThePressTimeWhereTheWindowManagerReadsIt")});
    QByteArray output;
    const bool asked = waitUntil(
        [&] {
            windowManager.handleEvents();
            child.waitForReadyRead(10);
            output += child.readAll();
            return !windowManager.activations.empty() || child.state() == QProcess::NotRunning;
        },
        30000);
    child.closeWriteChannel();
    EXPECT_TRUE(child.waitForFinished(30000));
    output += child.readAll();
    ASSERT_TRUE(asked && !windowManager.activations.empty()) << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();

    const QList<QByteArray> said = output.mid(output.indexOf("ACTIVATING ")).split('\n').first().split(' ');
    ASSERT_EQ(said.size(), 3) << output.toStdString();
    const StandInWindowManager::Activation& activation = windowManager.activations.front();
    EXPECT_EQ(windowManager.activations.size(), 1u);
    EXPECT_EQ(activation.window, said[1].toULong());
    EXPECT_EQ(activation.source, 2) << "not asked as a direct user action";
    EXPECT_EQ(activation.time, said[2].toULong());
    EXPECT_EQ(activation.userTime, said[2].toULong())
        << "the press time is not where the window manager reads it";
}
