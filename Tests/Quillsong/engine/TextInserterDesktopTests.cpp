#include "Quillsong/engine/LiveTextInserter.h"
#include "Quillsong/engine/TextInserter.h"

#include "Platform/linux/QtPasteboard.h"
#include "Platform/linux/QtScheduler.h"
#include "Platform/linux/XTestKeySynthesizer.h"
#include "Support/Desktop.h"
#include "Support/X11ClipboardOwner.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMimeData>
#include <QProcess>
#include <gtest/gtest.h>

// Last: Xlib's macros (Bool, Status, None...) break Qt headers included after it.
#include <X11/Xlib.h>

namespace {

// Gives widget's window the X input focus at once, as the user's click would, without a turn of this
// process's event loop in between: no timer of a paste in flight runs until the focus is there.
bool focusWithoutATurn(QWidget& widget) {
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    XSetInputFocus(display, widget.window()->winId(), RevertToParent, CurrentTime);
    XSync(display, False);
    XCloseDisplay(display);
    return xInputFocusIn(widget.window()->winId());
}

// The real clipboard and keystrokes on the test desktop, pasting into a focused field of this process (the
// keystrokes go through the X server like anyone else's).
class TextInsertionOnTheDesktop : public ::testing::Test {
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
    QtPasteboard pasteboard{scheduler};
    XTestKeySynthesizer keys{scheduler};
    TextInserter inserter{pasteboard, keys, scheduler};
    QLineEdit field;
};

// The dictation lands in the focused field, and the clipboard another application held before (a text and a
// binary format) is back byte for byte afterwards, for every application.
TEST_F(TextInsertionOnTheDesktop, PastesAndGivesTheClipboardBack) {
    const QByteArray text = QStringLiteral("user's text ✓").toUtf8();
    const QByteArray binary("\x00\x01\xfe\xff binary \x00", 13);
    {
        X11ClipboardOwner owner({{"UTF8_STRING", text}, {"application/x-quillsong-test", binary}});
        ASSERT_TRUE(owner.owns());
        inserter.insert(QStringLiteral("dictated text ✓ 😀"));
        EXPECT_TRUE(fieldShows(QStringLiteral("dictated text ✓ 😀"))) << field.text().toStdString();
        // The owner keeps answering until the snapshot is taken, which happened before the paste.
    }
    ASSERT_TRUE(waitUntil(
        [] {
            const QMimeData* data = QGuiApplication::clipboard()->mimeData();
            return data && data->hasFormat(QStringLiteral("application/x-quillsong-test"));
        },
        5000));
    EXPECT_EQ(readClipboardWithXclip("UTF8_STRING"), text);
    EXPECT_EQ(readClipboardWithXclip("application/x-quillsong-test"), binary);
}

// An application that asks for the text long after the 0.2 s still gets the dictation, not the old clipboard;
// the old clipboard comes back right after it has read.
TEST_F(TextInsertionOnTheDesktop, ASlowApplicationStillGetsTheDictation) {
    field.setReadOnly(true); // the chord reaches it, but it reads nothing
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    inserter.insert(QStringLiteral("late reader"));
    QElapsedTimer clock;
    clock.start();
    waitUntil([] { return false; }, 600);
    EXPECT_EQ(readClipboardWithXclip("UTF8_STRING"), QByteArray("late reader"));
    EXPECT_TRUE(
        waitUntil([] { return QGuiApplication::clipboard()->text() == QStringLiteral("before"); }, 5000));
    EXPECT_LT(clock.elapsed(), 1500);
}

// What the user copies in another application while the target has not read the dictation stays on the
// clipboard: the restore, at the latest 2 s after the chord, leaves it alone.
TEST_F(TextInsertionOnTheDesktop, ACopyMadeMeanwhileStaysOnTheClipboard) {
    field.setReadOnly(true); // the chord reaches it, but it reads nothing
    QGuiApplication::clipboard()->setText(QStringLiteral("USER-OLD"));
    inserter.insert(QStringLiteral("dictated"));
    waitUntil([] { return false; }, 300);
    X11ClipboardOwner userCopy({{"UTF8_STRING", QByteArray("USER-NEW")}});
    ASSERT_TRUE(userCopy.owns());
    waitUntil([] { return false; }, 2500);
    EXPECT_TRUE(userCopy.owns());
    EXPECT_EQ(readClipboardWithXclip("UTF8_STRING"), QByteArray("USER-NEW"));
}

// The program ends after the chord, while the restore waits for a target that does not read: what a clipboard
// manager copies as the program goes is the user's copy from another application, not the dictation.
TEST_F(TextInsertionOnTheDesktop, AQuitBeforeTheRestoreLeavesTheUsersCopy) {
    field.setReadOnly(true); // the chord reaches it, but it reads nothing
    const QByteArray copy = QStringLiteral("user's copy ✓").toUtf8();
    bool chordPosted = false;
    {
        X11ClipboardOwner owner({{"UTF8_STRING", copy}});
        ASSERT_TRUE(owner.owns());
        inserter.insert(QStringLiteral("dictated"), [&](quint64) { chordPosted = true; });
        ASSERT_TRUE(waitUntil([&] { return chordPosted; }));
    }
    // The quit, as the program's end runs it.
    inserter.finishNow();
    QProcess manager;
    manager.start(QStringLiteral("xclip"), {"-selection", "clipboard", "-o", "-t", "UTF8_STRING"});
    pasteboard.serveUntilCopied(std::chrono::seconds(30));
    QGuiApplication::clipboard()->clear(); // the program is gone: nothing more is served
    ASSERT_TRUE(waitUntil([&] { return manager.state() == QProcess::NotRunning; }));
    EXPECT_EQ(manager.readAllStandardOutput(), copy);
    EXPECT_TRUE(field.text().isEmpty());
}

// After a paste, switching the variant turns the field's text into the other one and back.
TEST_F(TextInsertionOnTheDesktop, RetypeTurnsTheTextIntoTheOtherVariant) {
    LiveTextInserter swapInserter(keys);
    inserter.insert(QStringLiteral("Hello world"));
    swapInserter.reset(QStringLiteral("Hello world"));
    ASSERT_TRUE(fieldShows(QStringLiteral("Hello world")));
    swapInserter.update(QStringLiteral("Hello there."));
    EXPECT_TRUE(fieldShows(QStringLiteral("Hello there."))) << field.text().toStdString();
    swapInserter.update(QStringLiteral("Hello wörld"));
    EXPECT_TRUE(fieldShows(QStringLiteral("Hello wörld"))) << field.text().toStdString();
}

// Once the user has moved to another window, a switch of the variant types nothing there; back in the window
// of the paste, it retypes as usual.
TEST_F(TextInsertionOnTheDesktop, RetypeStaysOutOfAnotherWindow) {
    LiveTextInserter swapInserter(keys);
    inserter.insert(QStringLiteral("Hello world"));
    swapInserter.reset(QStringLiteral("Hello world"));
    ASSERT_TRUE(fieldShows(QStringLiteral("Hello world")));
    QLineEdit other;
    other.resize(600, 40);
    other.move(0, 200);
    other.setFocus();
    ASSERT_TRUE(showFocused(other));
    swapInserter.update(QStringLiteral("Hello there."));
    keys.typeText(QStringLiteral("!")); // arrives after whatever the switch typed
    EXPECT_TRUE(waitUntil([&] { return other.text() == QStringLiteral("!"); }, 5000))
        << other.text().toStdString();
    EXPECT_EQ(field.text(), QStringLiteral("Hello world"));
    other.clear();

    ASSERT_TRUE(showFocused(field));
    swapInserter.update(QStringLiteral("Hello there."));
    EXPECT_TRUE(fieldShows(QStringLiteral("Hello there."))) << field.text().toStdString();
    EXPECT_EQ(other.text(), QString());
}

// A paste queued behind another goes out into the window that has the focus by then, and the variant switch
// retypes there only: back in the window of the first paste, it leaves that window's own text alone.
TEST_F(TextInsertionOnTheDesktop, RetypeFollowsTheWindowAQueuedPasteWentTo) {
    QLineEdit other;
    other.resize(600, 40);
    other.move(0, 200);
    other.setFocus();
    ASSERT_TRUE(showFocused(other));
    ASSERT_TRUE(showFocused(field));
    // Wired as the application wires it: each pasted text is remembered with the window its chord went to.
    LiveTextInserter swapInserter(keys);
    int chords = 0;
    auto paste = [&](const QString& text) {
        inserter.insert(text, [&, text](quint64 window) {
            swapInserter.reset(text, window);
            ++chords;
        });
    };
    paste(QStringLiteral("first"));
    paste(QStringLiteral("second"));
    ASSERT_TRUE(waitUntil([&] { return chords == 1; }));
    // The user moves on while the second paste waits for the first one's restore.
    ASSERT_TRUE(focusWithoutATurn(other));
    EXPECT_TRUE(waitUntil([&] { return other.text() == QStringLiteral("second"); }, 5000))
        << other.text().toStdString();
    EXPECT_TRUE(fieldShows(QStringLiteral("first"))) << field.text().toStdString();
    bool idle = false;
    inserter.whenIdle([&] { idle = true; });
    ASSERT_TRUE(waitUntil([&] { return idle; }, 5000));

    ASSERT_TRUE(showFocused(field));
    swapInserter.update(QStringLiteral("secund"));
    keys.typeText(QStringLiteral("!")); // arrives after whatever the switch typed
    EXPECT_TRUE(fieldShows(QStringLiteral("first!"))) << field.text().toStdString();

    ASSERT_TRUE(showFocused(other));
    swapInserter.update(QStringLiteral("secund"));
    EXPECT_TRUE(waitUntil([&] { return other.text() == QStringLiteral("secund"); }, 5000))
        << other.text().toStdString();
}

} // namespace
