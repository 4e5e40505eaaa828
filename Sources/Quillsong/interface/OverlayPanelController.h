#pragma once

#include "Platform/Scheduler.h"

#include <QObject>
#include <QPointer>
#include <QQuickView>
#include <memory>

class OverlayModel;
class OverlayViewState;
class Pasteboard;
class Screens;

// The overlay's window: frameless, above every other window, on every workspace, and never given the
// keyboard focus, so the application the user dictates into keeps it, also while the card's buttons are
// clicked. It is as large as the card with its outer margins and follows the card's size.
class OverlayPanel final : public QQuickView {
    Q_OBJECT
public:
    OverlayPanel();
};

// What the panel needs from the platform.
struct OverlayPanelParts {
    Scheduler& scheduler;
    Screens& screens;
    Pasteboard& pasteboard; // the card's copy button
};

// Puts the overlay card on screen: shows it centred near the bottom of the screen under the mouse, hides it,
// and asks for it to be closed (the model's onClose) after a delay. It never hides or resets anything by
// itself. Main thread only.
class OverlayPanelController : public QObject {
    Q_OBJECT
public:
    // Space between the bottom of the screen's available area and the panel's bottom edge.
    static constexpr int bottomMargin = 140;

    // Builds the panel and its card (the QML component OverlayView) off screen. The model outlives the
    // controller.
    OverlayPanelController(OverlayModel& model, OverlayPanelParts parts, QObject* parent = nullptr);
    ~OverlayPanelController() override;

    // Cancels a pending auto-hide, centres the panel on the screen under the mouse and shows it in front of
    // every window without taking the focus.
    void show();
    // Cancels a pending auto-hide and takes the panel off the screen.
    void hide();
    // Calls the model's onClose after the given number of seconds, replacing any auto-hide still pending.
    void scheduleAutoHide(double seconds);

    OverlayPanel& panel() { return *panel_; }
    OverlayViewState& viewState() { return *viewState_; }

private:
    void position(bool followMouse);
    void panelResized();
    void updateShape();

    OverlayModel& model_;
    OverlayPanelParts parts_;
    std::unique_ptr<OverlayViewState> viewState_; // declared before the panel: the card uses it until the end
    std::unique_ptr<OverlayPanel> panel_;
    QPointer<QQuickItem> card_; // the card inside the panel, found once
    ReplacingTimer hideTimer_;
    bool workspacesSet_ = false;
    // Asked of the desktop on each show and resize, not on every frame.
    bool compositing_ = true;
};
