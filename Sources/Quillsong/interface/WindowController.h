#pragma once

#include <QObject>
#include <QQuickWindow>
#include <memory>

class AppShell;

// Owns one window of the program for the rest of the run. Closing the window (its close button, or close())
// only hides it: the window, its QML and their state stay, and the next show brings back the same window.
// Subclasses hear of the closing in windowWillClose(). Main thread only.
class WindowController : public QObject {
    Q_OBJECT
public:
    explicit WindowController(std::unique_ptr<QQuickWindow> window, QObject* parent = nullptr);
    ~WindowController() override;

    QQuickWindow* window() const { return window_.get(); }

protected:
    // The window is closing; it still counts as visible while this runs.
    virtual void windowWillClose() {}
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::unique_ptr<QQuickWindow> window_;
    bool placedOnceMapped_ = false;
};

// The window of a menu command: the QML component `name` (its root a Window) with `view` as its "view"
// property and in its ownership, titled, closable and resizable down to minimumSize but not minimisable, at
// size; not yet shown. A component that fails to load has been logged and gives an empty window, which keeps
// the menu command harmless.
std::unique_ptr<QQuickWindow> createCommandWindow(const QString& name, QObject* view, const QString& title,
                                                  QSize size, QSize minimumSize);

// Brings a window forward as the window commands do: the regular activation policy, the window centred on its
// screen (at every call, also when the user moved it), shown, raised with the keyboard focus, and the
// application activated.
void bringForward(QWindow& window, AppShell& shell);

// Centres the window's frame in the available area of its screen, keeping its size.
void centreOnScreen(QWindow& window);
