#include "Platform/linux/QtScheduler.h"
#include "Platform/linux/X11KeyTap.h"
#include "Platform/linux/XTestKeySynthesizer.h"

#include "Support/Desktop.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QProcess>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <vector>

namespace {

// The core keyboard map as xmodmap prints it.
QString keyboardMap() {
    QProcess xmodmap;
    xmodmap.start(QStringLiteral("xmodmap"), {"-pke"});
    waitUntil([&] { return xmodmap.state() == QProcess::NotRunning; }, 5000);
    return QString::fromUtf8(xmodmap.readAllStandardOutput());
}

// The user's own hand on the keyboard: key presses through a connection of the test's own, without blocking
// the event loop of the field that receives them.
class Hand {
public:
    Hand() : display_(XOpenDisplay(nullptr)) {}
    ~Hand() {
        if (display_)
            XCloseDisplay(display_);
    }
    void key(KeySym keysym, bool down) {
        XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, keysym), down, CurrentTime);
        XSync(display_, False);
    }

private:
    Display* display_;
};

// A window of another application, named by its WM_CLASS, whose keyboard focus sits on a child window (as in
// many toolkits) and which records the presses of the V key that reach it. Its own connection, polled by the
// test.
class ForeignWindow {
public:
    ForeignWindow(const char* name, const char* windowClass) : display_(XOpenDisplay(nullptr)) {
        const Window root = DefaultRootWindow(display_);
        toplevel_ = XCreateSimpleWindow(display_, root, 40, 40, 300, 100, 0, 0, 0xffffff);
        XClassHint hint{const_cast<char*>(name), const_cast<char*>(windowClass)};
        XSetClassHint(display_, toplevel_, &hint);
        child_ = XCreateSimpleWindow(display_, toplevel_, 0, 0, 300, 100, 0, 0, 0xffffff);
        XSelectInput(display_, toplevel_, KeyPressMask);
        XSelectInput(display_, child_, KeyPressMask);
        XMapWindow(display_, child_);
        XMapWindow(display_, toplevel_);
        XSync(display_, False);
    }
    ~ForeignWindow() {
        XDestroyWindow(display_, toplevel_);
        XCloseDisplay(display_);
    }

    unsigned long toplevel() const { return toplevel_; }

    // Puts the focus on the child once the window manager has shown the window (and taken its own turn at
    // focusing the new window).
    bool focusChild() {
        return waitUntil(
            [&] {
                XWindowAttributes attributes;
                if (!XGetWindowAttributes(display_, child_, &attributes) ||
                    attributes.map_state != IsViewable)
                    return false;
                Window focus = None;
                int revert = 0;
                XGetInputFocus(display_, &focus, &revert);
                if (focus == child_)
                    return true;
                XSetInputFocus(display_, child_, RevertToParent, CurrentTime);
                XSync(display_, False);
                return false;
            },
            5000);
    }

    // The modifier state of each press of the V key so far.
    const std::vector<unsigned>& vPresses() {
        while (XPending(display_)) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == KeyPress && XLookupKeysym(&event.xkey, 0) == XK_v)
                vPresses_.push_back(event.xkey.state);
        }
        return vPresses_;
    }

private:
    Display* display_;
    Window toplevel_ = None;
    Window child_ = None;
    std::vector<unsigned> vPresses_;
};

// A focused one-line field on the test desktop, the application the keystrokes are for.
class XTestKeySynthesizerTest : public ::testing::Test {
protected:
    void SetUp() override {
        QUILLSONG_REQUIRE_DESKTOP();
        field.resize(600, 40);
        ASSERT_TRUE(showFocused(field));
    }
    // Typing through spare keys changes the keyboard map many times; the next test starts once the window
    // manager has caught up with all of it.
    void TearDown() override { windowManagerCaughtUp(); }

    bool fieldShows(const QString& text) {
        return waitUntil([&] { return field.text() == text; }, 5000);
    }

    QtScheduler scheduler;
    QLineEdit field;
};

// Unicode text, on the layout's own keys where it can and through spare keycodes otherwise, and BackSpace;
// afterwards the keyboard map is exactly as before, the § key untouched.
TEST_F(XTestKeySynthesizerTest, TypesAnyTextAndLeavesTheKeyboardMapAsItWas) {
    const QString mapBefore = keyboardMap();
    ASSERT_TRUE(mapBefore.contains(QStringLiteral("= section")));
    XTestKeySynthesizer keys(scheduler);
    ASSERT_TRUE(keys.isAvailable());
    const QString mixed = QStringLiteral("é§😀 AÉ ü€ ok");
    const QString many = QStringLiteral("The quick brown fox, ÀÉÎÕÜ!");
    keys.typeText(mixed);
    keys.deleteBackward();
    keys.deleteBackward();
    keys.typeText(many);
    EXPECT_TRUE(fieldShows(mixed.chopped(2) + many)) << field.text().toStdString();
    EXPECT_TRUE(waitUntil([&] { return keys.isIdle(); }, 3000));
    EXPECT_EQ(keyboardMap(), mapBefore);
}

// The paste chord is Ctrl+V and nothing more while the user holds Shift (Ctrl+Shift+V pastes nothing in a Qt
// field), and typed text carries no Shift either; the user's Shift is held again afterwards.
TEST_F(XTestKeySynthesizerTest, KeystrokesCarryNoModifierOfTheUser) {
    XTestKeySynthesizer keys(scheduler);
    Hand hand;
    QGuiApplication::clipboard()->setText(QStringLiteral("pasted "));
    hand.key(XK_Shift_L, true);
    keys.pasteChord();
    keys.typeText(QStringLiteral("a"));
    EXPECT_TRUE(fieldShows(QStringLiteral("pasted a"))) << field.text().toStdString();
    hand.key(XK_b, true);
    hand.key(XK_b, false);
    hand.key(XK_Shift_L, false);
    EXPECT_TRUE(fieldShows(QStringLiteral("pasted aB"))) << field.text().toStdString();
}

// Terminal emulators paste with Ctrl+Shift+V (their Ctrl+V inserts the next key literally), everything else
// with Ctrl+V; the application is known by the WM_CLASS of its window, found from the child that holds the
// focus.
TEST_F(XTestKeySynthesizerTest, PasteChordFollowsTheFocusedApplication) {
    XTestKeySynthesizer keys(scheduler);
    struct Case {
        const char* name;
        const char* windowClass;
        bool shift;
    };
    const Case cases[] = {
        {"gnome-terminal-server", "Gnome-terminal", true},
        {"kitty", "kitty", true},
        {"org.wezfurlong.wezterm", "org.wezfurlong.wezterm", true},
        {"Alacritty", "Alacritty", true}, // the table's case differs
        {"dev-shell", "kitty", true},     // started under a name of the user's: known by its class only
        {"notes", "Notes", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " / " + c.windowClass);
        ForeignWindow window(c.name, c.windowClass);
        ASSERT_TRUE(window.focusChild());
        EXPECT_EQ(keys.focusedWindow(), window.toplevel());
        keys.pasteChord();
        ASSERT_TRUE(waitUntil([&] { return !window.vPresses().empty(); }));
        ASSERT_EQ(window.vPresses().size(), 1u);
        EXPECT_EQ(window.vPresses().front() & (ControlMask | ShiftMask),
                  c.shift ? ControlMask | ShiftMask : unsigned(ControlMask));
    }
}

// With the program's § key tap running, a typed § goes to the application as text and never through the
// grabbed key, where the tap would take it for the user's press.
TEST_F(XTestKeySynthesizerTest, TypedSectionSignsStayOutOfTheKeyTap) {
    X11KeyTap tap;
    int tapped = 0;
    ASSERT_TRUE(tap.start([&](const KeyTapEvent&) {
        ++tapped;
        return KeyTap::Verdict::Swallow;
    }));
    XTestKeySynthesizer keys(scheduler);
    keys.typeText(QStringLiteral("a§b"));
    keys.typeText(QStringLiteral("§ §"));
    EXPECT_TRUE(fieldShows(QStringLiteral("a§b§ §"))) << field.text().toStdString();
    EXPECT_EQ(tapped, 0);
}

// More characters outside the layout than there are spare keycodes: typing pauses and gives the keycodes new
// characters, and every one still arrives in order. (Last here: it changes the keyboard map dozens of times.)
TEST_F(XTestKeySynthesizerTest, TypesMoreUnusualCharactersThanThereAreSpareKeys) {
    XTestKeySynthesizer keys(scheduler);
    const QString greek = QStringLiteral("αβγδεζηθικλμνξοπρστυφχψω");
    keys.typeText(greek + greek.left(3));
    EXPECT_TRUE(fieldShows(greek + greek.left(3))) << field.text().toStdString();
    EXPECT_TRUE(waitUntil([&] { return keys.isIdle(); }, 3000));
}

} // namespace
