#pragma once

#include <QMargins>
#include <QObject>
#include <QQuickWindow>
#include <QSize>
#include <QString>
#include <memory>
#include <optional>

class AppShell;
class Scheduler;

// How a window of the program shows to the window manager: its title, the buttons of its title bar and the
// size of its content. Each window states it once, in its controller; its QML gives only the content.
struct WindowFrame {
    QString title;
    QSize size;
    // The smallest content size; the same as size makes the window not resizable (and so not maximisable).
    QSize minimumSize;
    bool minimisable = false;
};

// Gives the window its title, title-bar buttons and size. Call before the window is first shown.
void applyFrame(QWindow& window, const WindowFrame& frame);

// Puts a window where it belongs at each opening that asks for it: centred on its screen, frame included, or
// back where it last was on screen, the user's own move included. The window manager tells a window its frame
// only once it has framed it, and forgets it again when the window closes (the native window goes): the frame
// last seen stands in meanwhile. Some window managers map a window they have seen before away from where it
// asked to be, by their own reading of its gravity (mutter, marco and i3 by up to a title bar's height, a
// little further at each showing): a window that is not on screen yet is placed once more as soon as it is.
class WindowPlacement final : public QObject {
    Q_OBJECT
public:
    explicit WindowPlacement(QWindow& window, QObject* parent = nullptr);

    // Centres the window now, and again once it is mapped when it is not shown yet. Call before showing it.
    void centre();
    // Puts the window back where it last was on screen the same way; centres it the first time.
    void restore();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void placeWhenMapped();
    void place();
    void centreWithKnownFrame();

    QWindow& window_;
    QMargins frame_;
    // Where the window's content last was on screen; empty until it has been there.
    std::optional<QPoint> lastPlace_;
    // Where the opening puts it; empty to centre it.
    std::optional<QPoint> target_;
    bool placeWhenMapped_ = false;
};

// Owns one command window (Settings, Statistics, Recent) for the rest of the run. Closing the window (its
// close button, or close()) only hides it: the window, its QML and their state stay, and the next opening
// brings back the same window. Once it has closed, the application goes back to the accessory policy if no
// other window of it is visible. Main thread only; the parts must outlive the controller.
class WindowController : public QObject {
    Q_OBJECT
public:
    struct Parts {
        Scheduler& scheduler;
        AppShell& shell;
    };

    // Builds the window, not yet shown: the QML component `component` (its root a Window) with `view` as its
    // "view" property and in its ownership, framed as `frame` says. A component that fails to load has been
    // logged and gives an empty window, which keeps the menu command harmless.
    WindowController(const QString& component, QObject* view, const WindowFrame& frame, Parts parts,
                     QObject* parent = nullptr);
    ~WindowController() override;

    QQuickWindow* window() const { return window_.get(); }

    // Brings the window forward as the window commands do: the regular activation policy, the window
    // centred on its screen (at every call, also when the user moved it), shown, raised with the keyboard
    // focus, and the application activated.
    void bringForward();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The window is closing; it still counts as visible while this runs, so the check waits for the queue.
    void windowWillClose();

    Parts parts_;
    std::unique_ptr<QQuickWindow> window_;
    WindowPlacement placement_;
};
