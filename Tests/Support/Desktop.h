#pragma once

#include <QGuiApplication>
#include <QRect>

class QWidget;
class QWindow;
#include <functional>
#include <gtest/gtest.h>

// Desktop tests need the test desktop (scripts/test-desktop): a real X display and the PulseAudio daemon.
#define QUILLSONG_REQUIRE_DESKTOP()                                                                          \
    do {                                                                                                     \
        if (QGuiApplication::platformName() != QLatin1String("xcb"))                                         \
            GTEST_SKIP() << "needs the test desktop (scripts/test-desktop start)";                           \
    } while (0)

// Processes events until condition holds or timeoutMs passes; returns the condition's last value. eachTurn,
// when given, runs before every check (for example to run a virtual scheduler's due blocks).
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 3000,
               const std::function<void()>& eachTurn = {});

// Whether the X server's input focus (what the key synthesizer and the key tap read) is on window or inside
// it. Qt's idea of the active window can run ahead of it on a busy machine.
bool xInputFocusIn(WId window);

// Has the X server expose the whole window, as it does when a window that covered it goes away. The test
// desktop keeps what covered windows show (backing store), so there uncovering alone exposes nothing.
void exposeAsUncovered(WId window);

// The X server's time now (milliseconds, the clock of every event's time stamp).
unsigned long xServerTime();

// Shows the window and gives it the keyboard focus, as the user's click would, and returns once the X input
// focus is there too. The window manager may refuse
// the focus to a later window of the same process, so xdotool activates it then; right after a test that
// changed the keyboard map many times the window manager can take a few seconds to manage a new window.
bool showFocused(QWindow& window);
// The same for a widget; true once it has the focus inside its active window.
bool showFocused(QWidget& widget);

// Waits until the window manager has handled every event that reached it before this call, by asking it a
// question of its own and waiting for the answer (the frame extents of a window never shown). After a test
// that changed the keyboard map many times, it is busy for a second or more re-reading its key bindings, and
// a click or a new window of the next test could be lost meanwhile. False when no answer came in timeoutMs.
bool windowManagerCaughtUp(int timeoutMs = 5000);

// Where the X server has the window's content on the screen (its top-left corner, frame not included).
QPoint xContentPosition(WId window);

// The user drags the window by the middle of its title bar with the real pointer, by `by`; true once the X
// server has its content there and the window knows. The window manager moves it as its own move.
bool dragByTitleBar(QWindow& window, QPoint by);

// The window's place and size from what `xdotool getwindowgeometry --shell` printed for it.
QRect shellWindowGeometry(const QString& xdotoolOutput);
