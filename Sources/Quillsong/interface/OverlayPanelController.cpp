#include "Quillsong/interface/OverlayPanelController.h"

#include "Platform/Screens.h"
#include "Platform/SystemLog.h"
#include "Quillsong/interface/OverlayModel.h"
#include "Quillsong/interface/OverlayViewState.h"
#include "Quillsong/interface/QmlViews.h"
#include "Quillsong/interface/Theme.h"

#include <QPainterPath>
#include <QQmlError>
#include <QQuickItem>
#include <QSurfaceFormat>
#include <algorithm>
#include <chrono>
#include <cmath>

OverlayPanel::OverlayPanel() : QQuickView(&QmlViews::engine(), nullptr) {
    // Left unmanaged by the window manager: a managed window, even one kept above the others, goes behind a
    // focused full-screen window, where the user dictating into it would never see the card.
    setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus |
             Qt::BypassWindowManagerHint);
    // An alpha channel lets a compositor show the desktop around the rounded card; without a compositor the
    // controller cuts the window to the card's shape instead.
    QSurfaceFormat surface = format();
    surface.setAlphaBufferSize(8);
    setFormat(surface);
    setColor(Qt::transparent);
    setResizeMode(QQuickView::SizeViewToRootObject);
}

OverlayPanelController::OverlayPanelController(OverlayModel& model, OverlayPanelParts parts, QObject* parent)
    : QObject(parent), model_(model), parts_(parts),
      viewState_(std::make_unique<OverlayViewState>(model, parts.scheduler, parts.pasteboard)),
      panel_(std::make_unique<OverlayPanel>()), hideTimer_(parts.scheduler) {
    panel_->setInitialProperties({
        {QStringLiteral("overlay"), QVariant::fromValue(&model_)},
        {QStringLiteral("viewState"), QVariant::fromValue(viewState_.get())},
        {QStringLiteral("applicationIcon"), QmlViews::applicationIconUrl()},
    });
    panel_->setSource(QmlViews::url(QStringLiteral("OverlayView")));
    for (const QQmlError& error : panel_->errors())
        SystemLog::write(QStringLiteral("Overlay card: ") + error.toString());
    if (const QQuickItem* root = panel_->rootObject())
        card_ = root->findChild<QQuickItem*>(QStringLiteral("card"));
    connect(panel_.get(), &QWindow::widthChanged, this, &OverlayPanelController::panelResized);
    connect(panel_.get(), &QWindow::heightChanged, this, &OverlayPanelController::panelResized);
    // The card's transforms for the coming frame are known once its animations have advanced.
    connect(panel_.get(), &QQuickWindow::afterAnimating, this, &OverlayPanelController::updateShape);
}

OverlayPanelController::~OverlayPanelController() = default;

void OverlayPanelController::show() {
    hideTimer_.cancel();
    if (!workspacesSet_) {
        panel_->create(); // the desktop reads the workspace request when the window first appears
        parts_.screens.showOnAllWorkspaces(*panel_);
        workspacesSet_ = true;
    }
    position(true);
    compositing_ = parts_.screens.compositing();
    updateShape();
    panel_->show();
    panel_->raise();
}

void OverlayPanelController::hide() {
    hideTimer_.cancel();
    panel_->hide();
}

void OverlayPanelController::scheduleAutoHide(double seconds) {
    if (!std::isfinite(seconds)) {
        // Such a timer would never fire; what was pending is replaced all the same.
        SystemLog::write(QStringLiteral("Overlay auto-hide delay is not a number of seconds; it stays up"));
        hideTimer_.cancel();
        return;
    }
    const auto delay = std::chrono::milliseconds(std::llround(std::clamp(seconds, 0.0, 86400.0) * 1000));
    hideTimer_.start(delay, [this] {
        if (model_.onClose)
            model_.onClose();
    });
}

void OverlayPanelController::position(bool followMouse) {
    const QList<Screens::Screen> screens = parts_.screens.screens();
    std::optional<Screens::Screen> screen;
    if (!followMouse) {
        // The panel's screen is the one holding the largest part of it.
        qint64 largest = 0;
        for (const Screens::Screen& candidate : screens) {
            const QRect overlap = candidate.frame.intersected(panel_->geometry());
            const qint64 area = qint64(overlap.width()) * overlap.height();
            if (!overlap.isEmpty() && area > largest) {
                largest = area;
                screen = candidate;
            }
        }
    }
    if (!screen) {
        const QPoint mouse = parts_.screens.mouseLocation();
        for (const Screens::Screen& candidate : screens) {
            if (candidate.frame.contains(mouse)) {
                screen = candidate;
                break;
            }
        }
        if (!screen)
            screen = parts_.screens.primary();
    }
    if (!screen)
        return; // no screen at all: stay where it is
    // The view follows its card's size a turn of the event loop later; a card that changed just before
    // (a new phase, then show) gives its size now, so the panel is placed by the size it is shown with.
    if (const QQuickItem* root = panel_->rootObject())
        panel_->resize(QSizeF(root->width(), root->height()).toSize());
    const QRect area = screen->available;
    const QSize size = panel_->size();
    // Centred in the available area, the bottom edge bottomMargin above its bottom; deliberately not clamped.
    const int x = area.x() + int(std::lround((area.width() - size.width()) / 2.0));
    const int y = area.y() + area.height() - bottomMargin - size.height();
    panel_->setPosition(x, y);
}

void OverlayPanelController::panelResized() {
    compositing_ = parts_.screens.compositing();
    updateShape();
    if (panel_->isVisible())
        position(false);
}

void OverlayPanelController::updateShape() {
    // With a compositor the transparent margins blend with the desktop. Without one they would show black,
    // so the window is cut to the card's rounded shape (its shadow and glow are lost then). The cut follows
    // the card through its shake: one made at rest would show a dark strip behind the moving card and cut
    // off the edge it moves past.
    QRegion mask;
    if (!compositing_ && card_) {
        // The card's corner radius is the view's own (Style.cardRadius), not a copy of it.
        const qreal radius = card_->property("radius").toReal();
        QPainterPath shape;
        shape.addRoundedRect(QRectF(0, 0, card_->width(), card_->height()), radius, radius);
        const QTransform toWindow = card_->itemTransform(panel_->contentItem(), nullptr);
        mask = QRegion(toWindow.map(shape).toFillPolygon().toPolygon());
    }
    // The X server shows what the window draws with its alpha ignored, so where the card's antialiased edge
    // covers a pixel only in part (its corners, and its edges wherever a shake moves them off the pixel grid)
    // the pixel would show darkened: there the card is drawn over its border's colour instead of over
    // nothing. Its alpha stays below 255, which keeps the window's alpha channel for a compositor that starts
    // later.
    QColor backing = Theme::scaleBlue();
    backing.setAlpha(compositing_ ? 0 : 254);
    panel_->setColor(backing);
    // Called on every frame: the window system hears only of a new shape.
    if (mask == panel_->mask())
        return;
    panel_->setMask(mask);
}
