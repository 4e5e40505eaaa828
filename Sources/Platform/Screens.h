#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <optional>

class QWindow;

// The displays a floating panel is placed on, and what the desktop does for such a panel. Coordinates are the
// desktop's, origin at the top-left corner, y growing downwards. Main thread only.
class Screens {
public:
    struct Screen {
        QRect frame;     // the whole screen
        QRect available; // without the panels and docks the desktop reserves
        bool operator==(const Screen&) const = default;
    };

    virtual ~Screens() = default;

    // Every screen, in the desktop's order.
    virtual QList<Screen> screens() const = 0;
    // The screen the desktop calls primary; none when there is no screen at all.
    virtual std::optional<Screen> primary() const = 0;
    // Where the mouse pointer is.
    virtual QPoint mouseLocation() const = 0;

    // Whether a compositor blends translucent windows with what is behind them. Without one, the transparent
    // parts of a window show black, so a rounded window must be cut to its shape instead.
    virtual bool compositing() const = 0;
    // Asks the desktop to show the window on every workspace. Call before the window is first shown.
    virtual void showOnAllWorkspaces(QWindow& window) = 0;
};
