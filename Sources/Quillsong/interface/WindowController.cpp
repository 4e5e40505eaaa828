#include "Quillsong/interface/WindowController.h"

#include "Platform/AppShell.h"
#include "Quillsong/interface/QmlViews.h"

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
    // The first placement happens before the window manager has framed the window (and a busy one may place
    // it by its own rules): once it is on screen, centre it again with its real frame.
    if (watched == window_.get() && event->type() == QEvent::Expose && !placedOnceMapped_ &&
        window_->isExposed()) {
        placedOnceMapped_ = true;
        centreOnScreen(*window_);
    }
    return QObject::eventFilter(watched, event);
}

std::unique_ptr<QQuickWindow> createCommandWindow(const QString& name, QObject* view, const QString& title,
                                                  QSize size, QSize minimumSize) {
    std::unique_ptr<QQuickWindow> window =
        QmlViews::createWindow(name, {{QStringLiteral("view"), QVariant::fromValue(view)}});
    if (!window)
        window = std::make_unique<QQuickWindow>();
    // X11 window managers draw their own title bar, so the title shows there.
    window->setTitle(title);
    window->setFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                     Qt::WindowMaximizeButtonHint);
    window->setMinimumSize(minimumSize);
    window->resize(size);
    view->setParent(window.get());
    return window;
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
