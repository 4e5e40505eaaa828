#include "Platform/linux/X11TrayAppearance.h"
#include "Support/Desktop.h"
#include "Support/PrivateDisplay.h"

#include <QProcess>
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

// A system tray as the protocol has it, reduced to what its colours need: a manager window that owns the
// tray selection, announces itself on the root window and carries _NET_SYSTEM_TRAY_COLORS.
class TrayManager {
public:
    explicit TrayManager(Display* display) : display_(display) {
        window_ = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    }
    ~TrayManager() { end(); }

    // Colours as the protocol's 16-bit channels; fewer than three values is a malformed property.
    void setColours(const std::vector<long>& values) {
        XChangeProperty(display_, window_, XInternAtom(display_, "_NET_SYSTEM_TRAY_COLORS", False),
                        XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(values.data()), int(values.size()));
        XFlush(display_);
    }
    void start() {
        const Atom selection = XInternAtom(display_, "_NET_SYSTEM_TRAY_S0", False);
        XSetSelectionOwner(display_, selection, window_, CurrentTime);
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = DefaultRootWindow(display_);
        event.xclient.message_type = XInternAtom(display_, "MANAGER", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = CurrentTime;
        event.xclient.data.l[1] = long(selection);
        event.xclient.data.l[2] = long(window_);
        XSendEvent(display_, DefaultRootWindow(display_), False, StructureNotifyMask, &event);
        XFlush(display_);
    }
    void end() {
        if (window_ != None)
            XDestroyWindow(display_, window_);
        window_ = None;
        XFlush(display_);
    }

private:
    Display* display_;
    Window window_ = None;
};

} // namespace

// The colours follow the tray: none before a tray runs, the tray's foreground once it announces itself, each
// change of it, none for a malformed one, and none again when the tray ends. Runs on an X display of its own,
// so the test desktop's tray stays as it is.
TEST(X11TrayAppearanceDesktop, FollowsTheTraysForegroundFromItsStartToItsEnd) {
    QUILLSONG_REQUIRE_DESKTOP();
    const PrivateDisplay privateDisplay({320, 240});
    ASSERT_FALSE(privateDisplay.name().isEmpty());
    const QByteArray name = privateDisplay.name().toLatin1();
    Display* display = XOpenDisplay(name.constData());
    ASSERT_NE(display, nullptr);
    {
        X11TrayAppearance appearance(name);
        int changes = 0;
        appearance.setOnChange([&] { ++changes; });
        EXPECT_FALSE(appearance.foreground());

        TrayManager tray(display);
        tray.setColours({0xDDDD, 0xDDDD, 0xDDDD, 0xFFFF, 0, 0, 0xFFFF, 0x8000, 0, 0, 0xFFFF, 0});
        tray.start();
        const auto expectForeground = [&](std::optional<QColor> colour, int changesNow) {
            EXPECT_TRUE(waitUntil([&] { return appearance.foreground() == colour; }, 3000))
                << (appearance.foreground() ? appearance.foreground()->name().toStdString() : "none");
            EXPECT_EQ(changes, changesNow);
        };
        expectForeground(QColor(0xDD, 0xDD, 0xDD), 1);

        tray.setColours({0x3030, 0x3030, 0x3030});
        expectForeground(QColor(0x30, 0x30, 0x30), 2);
        // Beyond 16 bits a channel is held at full, not wrapped.
        tray.setColours({0x10000, 0, 0});
        expectForeground(QColor(0xFF, 0, 0), 3);
        tray.setColours({0xFFFF, 0xFFFF});
        expectForeground(std::nullopt, 4);
        tray.setColours({0xFFFF, 0xFFFF, 0xFFFF});
        expectForeground(QColor(0xFF, 0xFF, 0xFF), 5);

        tray.end();
        expectForeground(std::nullopt, 6);
    }
    XCloseDisplay(display);
}
