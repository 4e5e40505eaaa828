#include "Quillsong/interface/WindowController.h"

#include "Platform/AppShell.h"
#include "Quillsong/engine/AppActivation.h"
#include "Quillsong/interface/QmlViews.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <utility>

namespace {

std::unique_ptr<QQuickWindow> makeWindow(const QString& component, QObject* view, const WindowFrame& frame) {
    std::unique_ptr<QQuickWindow> window =
        QmlViews::createWindow(component, {{QStringLiteral("view"), QVariant::fromValue(view)}});
    if (!window)
        window = std::make_unique<QQuickWindow>();
    applyFrame(*window, frame);
    view->setParent(window.get());
    return window;
}

} // namespace

void applyFrame(QWindow& window, const WindowFrame& frame) {
    // X11 window managers draw their own title bar, so the title shows there.
    window.setTitle(frame.title);
    const bool resizable = frame.minimumSize != frame.size;
    Qt::WindowFlags flags =
        Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
    if (resizable)
        flags |= Qt::WindowMaximizeButtonHint;
    if (frame.minimisable)
        flags |= Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint;
    window.setFlags(flags);
    window.setMinimumSize(frame.minimumSize);
    // A fixed size is what tells the window manager the window is not resizable.
    if (!resizable)
        window.setMaximumSize(frame.size);
    window.resize(frame.size);
}

WindowPlacement::WindowPlacement(QWindow& window, QObject* parent) : QObject(parent), window_(window) {
    window_.installEventFilter(this);
}

void WindowPlacement::centre() {
    target_.reset();
    placeWhenMapped();
}

void WindowPlacement::restore() {
    target_ = lastPlace_;
    placeWhenMapped();
}

void WindowPlacement::placeWhenMapped() {
    place();
    // An opening of a window already on screen brings no new mapping; a later exposure (uncovered by
    // another window) must not move a window the user has placed since. Whether it is on screen is asked
    // before it is shown: a window hidden a moment ago may still count as exposed until the X server's word
    // of the unmapping arrives.
    placeWhenMapped_ = !window_.isVisible();
}

void WindowPlacement::place() {
    if (target_)
        window_.setPosition(*target_);
    else
        centreWithKnownFrame();
}

void WindowPlacement::centreWithKnownFrame() {
    QScreen* screen = window_.screen() ? window_.screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QMargins current = window_.frameMargins();
    const QMargins frame = current.isNull() ? frame_ : current;
    const QRect available = screen->availableGeometry();
    const QSize frameSize = window_.size().grownBy(frame);
    const QPoint frameTopLeft = available.center() - QPoint(frameSize.width() / 2, frameSize.height() / 2);
    // Placed by its content, not its frame: a frame position would make the window manager put the window
    // back by the frame's size when it maps it again (after a minimise, say).
    window_.setPosition(frameTopLeft + QPoint(frame.left(), frame.top()));
}

bool WindowPlacement::eventFilter(QObject* watched, QEvent* event) {
    if (watched != &window_)
        return QObject::eventFilter(watched, event);
    if (event->type() == QEvent::Expose && window_.isExposed()) {
        if (!window_.frameMargins().isNull())
            frame_ = window_.frameMargins();
        // A busy window manager may also have placed it by its own rules before honouring ours.
        if (std::exchange(placeWhenMapped_, false))
            place();
        lastPlace_ = window_.position();
    } else if (event->type() == QEvent::Move && window_.isVisible() && window_.isExposed() &&
               !placeWhenMapped_) {
        // Moved on screen, by the user or by the window manager; moves of a hidden window (given back to
        // the root by the window manager) or of one being mapped are not where it was.
        lastPlace_ = window_.position();
    }
    return QObject::eventFilter(watched, event);
}

WindowController::WindowController(const QString& component, QObject* view, const WindowFrame& frame,
                                   Parts parts, QObject* parent)
    : QObject(parent), parts_(parts), window_(makeWindow(component, view, frame)), placement_(*window_) {
    // Not every window manager heeds the title-bar buttons Qt asks for.
    if (!frame.minimisable)
        parts_.shell.disallowMinimising(*window_);
    window_->installEventFilter(this);
}

WindowController::~WindowController() = default;

void WindowController::bringForward() {
    parts_.shell.setActivationPolicy(AppShell::ActivationPolicy::Regular);
    placement_.centre();
    window_->show();
    window_->raise();
    window_->requestActivate();
    parts_.shell.activate();
}

bool WindowController::eventFilter(QObject* watched, QEvent* event) {
    // A close event reaches the window before it hides, as a window delegate hears of the closing.
    if (watched == window_.get() && event->type() == QEvent::Close)
        windowWillClose();
    return QObject::eventFilter(watched, event);
}

void WindowController::windowWillClose() {
    AppActivation::revertIfNoVisibleWindows(parts_.scheduler, parts_.shell);
}
