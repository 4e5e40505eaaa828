#pragma once

#include <QFont>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <functional>

class OverlayModel;
class Pasteboard;
class Scheduler;

// The overlay card's own state and the work its QML cannot do: the copy confirmation, the shake's trigger
// and timing, the frame clock and the head truncation of the text box. Main thread only.
class OverlayViewState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the overlay panel with its model.")
    // True from a copy until 1.5 s after it; a later copy does not cancel an earlier copy's reset.
    Q_PROPERTY(bool copied READ copied NOTIFY copiedChanged)
    // While recording, the number of live words; 0 in every other phase. Every change starts a shake.
    Q_PROPERTY(int shakeTrigger READ shakeTrigger NOTIFY shakeTriggerChanged)
    // How many shakes have started since the card was built.
    Q_PROPERTY(int shakeRuns READ shakeRuns NOTIFY shakeTriggerChanged)

public:
    // Seconds since 2001-01-01 00:00:00 UTC, the epoch the card's timeline counts from.
    using Clock = std::function<double()>;
    static double wallClock();

    OverlayViewState(OverlayModel& model, Scheduler& scheduler, Pasteboard& pasteboard,
                     QObject* parent = nullptr);

    bool copied() const { return copied_; }
    int shakeTrigger() const { return shakeTrigger_; }
    int shakeRuns() const { return shakeRuns_; }

    // Replaces the frame clock (screenshots freeze it).
    void setClock(Clock clock) { clock_ = std::move(clock); }

    // The time of the frame being drawn; the card derives every moving part from it and keeps nothing.
    Q_INVOKABLE double frameTime() const { return clock_(); }
    // The shake's horizontal offset (px) and turn (degrees) at frame time t.
    Q_INVOKABLE double shakeX(double t) const;
    Q_INVOKABLE double shakeAngle(double t) const;
    // True while a shake is under way at frame time t.
    Q_INVOKABLE bool shaking(double t) const;
    // The text as the text box shows it: at most maxLines lines of the given width, cut at the head.
    Q_INVOKABLE QString headTruncated(const QString& text, const QFont& font, qreal width,
                                      int maxLines) const;
    // Puts the selected text on the clipboard as plain text and shows the check mark for 1.5 s.
    Q_INVOKABLE void copy();

signals:
    void copiedChanged();
    void shakeTriggerChanged();

private:
    void updateShakeTrigger();
    void setCopied(bool value);

    OverlayModel& model_;
    Scheduler& scheduler_;
    Pasteboard& pasteboard_;
    Clock clock_ = wallClock;
    bool copied_ = false;
    int shakeTrigger_ = 0;
    int shakeRuns_ = 0;
    double shakeStart_ = -1e300;
};
