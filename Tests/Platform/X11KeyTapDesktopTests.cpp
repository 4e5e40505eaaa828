#include "Platform/linux/QtScheduler.h"
#include "Platform/linux/X11KeyTap.h"
#include "Quillsong/engine/HotkeyManager.h"
#include "Support/Desktop.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QProcess>
#include <QThread>
#include <QWindow>
#include <gtest/gtest.h>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

// The test desktop maps this otherwise empty keycode to `section`; SpareKeycode is empty too.
constexpr int DesktopSectionKeycode = 248;
constexpr int SpareKeycode = 93;

namespace {

// Runs an X tool (xdotool, xmodmap) while the event loop keeps serving the tap.
bool run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    if (!waitUntil([&] { return process.state() == QProcess::NotRunning; }, 10000))
        return false;
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool xdotool(const QStringList& arguments) {
    return run(QStringLiteral("xdotool"), arguments);
}

bool xmodmap(const QStringList& expressions) {
    QStringList arguments;
    for (const QString& expression : expressions)
        arguments << QStringLiteral("-e") << expression;
    return run(QStringLiteral("xmodmap"), arguments);
}

// A focused X client of its own (Qt's connection, not the tap's) that records every key event it receives.
class KeyRecorder : public QWindow {
public:
    struct Key {
        bool press;
        quint32 keycode;
        QString text;
    };
    std::vector<Key> keys;

    bool received(const QString& text) const {
        for (const Key& key : keys)
            if (key.press && key.text == text)
                return true;
        return false;
    }
    bool receivedKeycode(quint32 keycode) const {
        for (const Key& key : keys)
            if (key.keycode == keycode || key.text == QStringLiteral("§"))
                return true;
        return false;
    }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        keys.push_back({true, event->nativeScanCode(), event->text()});
    }
    void keyReleaseEvent(QKeyEvent* event) override {
        keys.push_back({false, event->nativeScanCode(), event->text()});
    }
};

// The real tap, recording what its callback was given and on which thread.
class ObservedTap final : public KeyTap {
public:
    bool start(Callback callback) override {
        return tap_.start([this, callback](const KeyTapEvent& event) {
            seen.push_back(event.type);
            times.push_back(event.time);
            onMainThread = onMainThread && QThread::currentThread() == QCoreApplication::instance()->thread();
            return callback(event);
        });
    }
    Refusal refusal() const override { return tap_.refusal(); }
    void enable() override { tap_.enable(); }

    std::vector<KeyTapEvent::Type> seen;
    std::vector<std::uint64_t> times;
    bool onMainThread = true;

private:
    X11KeyTap tap_;
};

int count(const std::vector<KeyTapEvent::Type>& events, KeyTapEvent::Type type) {
    return int(std::count(events.begin(), events.end(), type));
}

struct FocusedRecorder {
    KeyRecorder window;
    FocusedRecorder() { window.resize(240, 120); }
    bool ready() { return showFocused(window); }
};

// Presses and releases a keycode through XTest on a connection of its own, as the key synthesiser does.
void typeKeycode(int keycode) {
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    XTestFakeKeyEvent(display, keycode, True, CurrentTime);
    XTestFakeKeyEvent(display, keycode, False, CurrentTime);
    XCloseDisplay(display);
}

// Whatever a test does to the keymap, the desktop's § key is back afterwards.
struct KeymapRestorer {
    ~KeymapRestorer() {
        QProcess::execute(QStringLiteral("xmodmap"),
                          {"-e", QStringLiteral("keycode %1 = NoSymbol").arg(SpareKeycode), "-e",
                           QStringLiteral("keycode %1 = section").arg(DesktopSectionKeycode)});
    }
};

} // namespace

TEST(X11KeyTap, AHoldOfSectionIsOnePressAndOneReleaseAndOnlyOtherKeysReachTheFocusedClient) {
    QUILLSONG_REQUIRE_DESKTOP();
    FocusedRecorder recorder;
    ASSERT_TRUE(recorder.ready());

    QtScheduler scheduler;
    ObservedTap* tap = nullptr;
    std::vector<HotkeyEvent> calls;
    HotkeyManager manager(
        [&]() -> std::unique_ptr<KeyTap> {
            auto made = std::make_unique<ObservedTap>();
            tap = made.get();
            return made;
        },
        scheduler, [&](HotkeyBinding, HotkeyEvent event) { calls.push_back(event); });
    ASSERT_TRUE(manager.start());

    const unsigned long beforePress = xServerTime();
    ASSERT_TRUE(xdotool({"keydown", "section"}));
    ASSERT_TRUE(waitUntil([&] { return calls.size() == 1; }));
    // Each event carries the X server's time of the key, which a window shown in answer to it hands on.
    ASSERT_FALSE(tap->times.empty());
    EXPECT_GE(tap->times[0], beforePress);
    EXPECT_LE(tap->times[0], xServerTime());
    EXPECT_EQ(manager.pressTime(), tap->times[0]);
    // Held long enough for the server's auto-repeat to send further presses of §.
    EXPECT_TRUE(waitUntil([&] { return count(tap->seen, KeyTapEvent::Type::KeyDown) >= 3; }, 5000));
    // Typed during the hold: these must reach the focused client.
    ASSERT_TRUE(xdotool({"key", "a", "shift+b"}));
    // a down and up, Shift down, B down, b up, Shift up.
    EXPECT_TRUE(waitUntil([&] { return recorder.window.keys.size() == 6; }));
    EXPECT_TRUE(recorder.window.received("a") && recorder.window.received("B"));
    ASSERT_TRUE(xdotool({"keyup", "section"}));
    ASSERT_TRUE(waitUntil([&] { return calls.size() == 2; }));

    // The keyboard is free again once § is up.
    ASSERT_TRUE(xdotool({"key", "c"}));
    EXPECT_TRUE(waitUntil([&] { return recorder.window.received("c"); }));

    // Shift-§ is § as well.
    ASSERT_TRUE(xdotool({"key", "shift+section"}));
    ASSERT_TRUE(waitUntil([&] { return calls.size() == 4; }));
    ASSERT_TRUE(xdotool({"key", "d"}));
    EXPECT_TRUE(waitUntil([&] { return recorder.window.received("d"); }));

    EXPECT_EQ(calls, (std::vector<HotkeyEvent>{HotkeyEvent::pressed, HotkeyEvent::released,
                                               HotkeyEvent::pressed, HotkeyEvent::released}));
    EXPECT_TRUE(tap->onMainThread);
    EXPECT_FALSE(recorder.window.receivedKeycode(DesktopSectionKeycode))
        << "a § event reached the application";
}

TEST(X11KeyTap, TheSectionReleaseRightBehindAKeyTypedDuringTheHoldStaysWithTheTap) {
    QUILLSONG_REQUIRE_DESKTOP();
    FocusedRecorder recorder;
    ASSERT_TRUE(recorder.ready());
    std::vector<KeyTapEvent::Type> seen;
    X11KeyTap tap;
    ASSERT_TRUE(tap.start([&](const KeyTapEvent& event) {
        seen.push_back(event.type);
        return KeyTap::Verdict::Swallow;
    }));
    // § goes down on a connection of our own; whatever happens, it is up again when the test ends.
    struct Keyboard {
        Display* display = XOpenDisplay(nullptr);
        bool sectionDown = false;
        ~Keyboard() {
            if (display && sectionDown)
                XTestFakeKeyEvent(display, DesktopSectionKeycode, False, CurrentTime);
            if (display)
                XCloseDisplay(display);
        }
    } keyboard;
    ASSERT_NE(keyboard.display, nullptr);
    const quint32 a = XKeysymToKeycode(keyboard.display, XK_a);
    XTestFakeKeyEvent(keyboard.display, DesktopSectionKeycode, True, CurrentTime);
    keyboard.sectionDown = true;
    XSync(keyboard.display, False);
    ASSERT_TRUE(waitUntil([&] { return seen.size() == 1; }));
    // Sent together, so the server has the § release queued behind the a press while the tap replays it.
    XTestFakeKeyEvent(keyboard.display, a, True, CurrentTime);
    XTestFakeKeyEvent(keyboard.display, DesktopSectionKeycode, False, CurrentTime);
    XTestFakeKeyEvent(keyboard.display, a, False, CurrentTime);
    keyboard.sectionDown = false;
    XSync(keyboard.display, False);

    EXPECT_TRUE(waitUntil([&] { return seen.size() == 2; }));
    // The a release comes last, so once it is in, so is anything of § that got through.
    const auto& keys = recorder.window.keys;
    EXPECT_TRUE(waitUntil([&] { return !keys.empty() && !keys.back().press && keys.back().keycode == a; }));
    EXPECT_TRUE(recorder.window.received("a"));
    EXPECT_EQ(seen, (std::vector<KeyTapEvent::Type>{KeyTapEvent::Type::KeyDown, KeyTapEvent::Type::KeyUp}));
    EXPECT_FALSE(recorder.window.receivedKeycode(DesktopSectionKeycode))
        << "a § event reached the application";
}

TEST(X11KeyTap, ASecondGrabberCannotStartAndLeavesTheFirstOneWorking) {
    QUILLSONG_REQUIRE_DESKTOP();
    std::vector<KeyTapEvent::Type> first;
    X11KeyTap tap;
    ASSERT_TRUE(tap.start([&](const KeyTapEvent& event) {
        first.push_back(event.type);
        return KeyTap::Verdict::Swallow;
    }));
    {
        X11KeyTap second;
        EXPECT_FALSE(second.start([](const KeyTapEvent&) { return KeyTap::Verdict::Swallow; }));
        EXPECT_EQ(second.refusal().reason, QStringLiteral("the § key is already taken by another program"));
        EXPECT_FALSE(second.refusal().permission);
    }
    ASSERT_TRUE(xdotool({"key", "section"}));
    EXPECT_TRUE(waitUntil([&] { return count(first, KeyTapEvent::Type::KeyUp) == 1; }));
}

TEST(X11KeyTap, FollowsTheSectionKeyAcrossKeymapChanges) {
    QUILLSONG_REQUIRE_DESKTOP();
    KeymapRestorer restorer;
    FocusedRecorder recorder;
    ASSERT_TRUE(recorder.ready());
    std::vector<KeyTapEvent::Type> seen;
    QStringList told; // what the tap said of its key's availability
    X11KeyTap tap;
    tap.onAvailabilityChange = [&](const QString& reason) { told.append(reason); };
    ASSERT_TRUE(tap.start([&](const KeyTapEvent& event) {
        seen.push_back(event.type);
        return KeyTap::Verdict::Swallow;
    }));
    const auto holdOnce = [&] {
        const int before = count(seen, KeyTapEvent::Type::KeyUp);
        return xdotool({"key", "section"}) &&
               waitUntil([&] { return count(seen, KeyTapEvent::Type::KeyUp) == before + 1; });
    };

    // Our own Unicode typing maps § onto a spare keycode for a moment and types it there: it reaches the
    // focused client, and the tap neither sees it nor moves to that keycode.
    ASSERT_TRUE(xmodmap({QStringLiteral("keycode %1 = section section").arg(SpareKeycode)}));
    typeKeycode(SpareKeycode);
    EXPECT_TRUE(waitUntil([&] { return recorder.window.keys.size() == 2; })); // its press and its release
    EXPECT_TRUE(recorder.window.received(QStringLiteral("§")));
    recorder.window.keys.clear();
    ASSERT_TRUE(xmodmap({QStringLiteral("keycode %1 = NoSymbol").arg(SpareKeycode)}));
    EXPECT_TRUE(holdOnce());
    EXPECT_EQ(seen, (std::vector<KeyTapEvent::Type>{KeyTapEvent::Type::KeyDown, KeyTapEvent::Type::KeyUp}));

    // § moves to another key.
    ASSERT_TRUE(xmodmap({QStringLiteral("keycode %1 = NoSymbol").arg(DesktopSectionKeycode),
                         QStringLiteral("keycode %1 = section").arg(SpareKeycode)}));
    EXPECT_TRUE(holdOnce());
    EXPECT_FALSE(recorder.window.receivedKeycode(SpareKeycode));

    // § only on the shifted level, as on a German layout: that key is left alone (it types its digit) and the
    // layout counts as having no § key.
    // (Each xmodmap expression is a keymap change of its own, so only the last word counts.)
    ASSERT_TRUE(xmodmap({QStringLiteral("keycode %1 = 3 section").arg(SpareKeycode)}));
    EXPECT_TRUE(waitUntil([&] {
        return !told.isEmpty() && told.last() == "the keyboard layout has no § key";
    })) << told.join(',').toStdString();
    ASSERT_TRUE(xdotool({"key", "3"}));
    EXPECT_TRUE(waitUntil([&] { return recorder.window.received("3"); }));
    // A new tap cannot start on this layout, and says why: no permission would help.
    {
        X11KeyTap refused;
        EXPECT_FALSE(refused.start([](const KeyTapEvent&) { return KeyTap::Verdict::Swallow; }));
        EXPECT_EQ(refused.refusal().reason, QStringLiteral("the keyboard layout has no § key"));
        EXPECT_FALSE(refused.refusal().permission);
    }

    // The desktop's § comes back, and so does the tap.
    ASSERT_TRUE(xmodmap({QStringLiteral("keycode %1 = NoSymbol").arg(SpareKeycode),
                         QStringLiteral("keycode %1 = section").arg(DesktopSectionKeycode)}));
    EXPECT_TRUE(waitUntil([&] { return told.last().isEmpty(); })) << told.join(',').toStdString();
    EXPECT_TRUE(holdOnce());
    EXPECT_FALSE(recorder.window.receivedKeycode(DesktopSectionKeycode));
}
