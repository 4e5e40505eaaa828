#include "Quillsong/interface/WindowController.h"

#include "Platform/AppShell.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>

WindowController::WindowController(std::unique_ptr<QQuickWindow> window, QObject* parent)
    : QObject(parent), window_(std::move(window)) {
    window_->installEventFilter(this);
}

WindowController::~WindowController() = default;

bool WindowController::eventFilter(QObject* watched, QEvent* event) {
    // A close event reaches the window before it hides, as a window delegate hears of the closing.
    if (watched == window_.get() && event->type() == QEvent::Close)
        windowWillClose();
    return QObject::eventFilter(watched, event);
}

void centreOnScreen(QWindow& window) {
    QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    // Before the first show the window manager has not told us its frame yet; the content is centred then.
    const QMargins frame = window.frameMargins();
    const QSize frameSize = window.size().grownBy(frame);
    const QPoint topLeft = available.center() - QPoint(frameSize.width() / 2, frameSize.height() / 2);
    window.setFramePosition(topLeft);
}

void bringForward(QWindow& window, AppShell& shell) {
    shell.setActivationPolicy(AppShell::ActivationPolicy::Regular);
    centreOnScreen(window);
    window.show();
    window.raise();
    window.requestActivate();
    shell.activate();
}
