#include "Platform/linux/QtScheduler.h"
#include "Platform/linux/X11KeyTap.h"
#include "Platform/linux/XTestKeySynthesizer.h"

#include "Support/Desktop.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QProcess>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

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

// A focused one-line field on the test desktop, the application the keystrokes are for.
class XTestKeySynthesizerTest : public ::testing::Test {
protected:
    void SetUp() override {
        QUILLSONG_REQUIRE_DESKTOP();
        field.resize(600, 40);
        ASSERT_TRUE(showFocused(field));
    }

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
