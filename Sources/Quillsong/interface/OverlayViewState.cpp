/*
 * Turns the model's phase and live text into the card's shake. Each change recomputes the live
 * word count, which is 0 outside recording. Only a different count stamps the shake start with the
 * frame clock and bumps the run counter. shakeX, shakeAngle and shaking evaluate the animation at
 * frame time minus that start. Copy puts the selected text on the pasteboard and schedules its own
 * reset of the check mark.
 */
#include "Quillsong/interface/OverlayViewState.h"

#include "Platform/Pasteboard.h"
#include "Platform/Scheduler.h"
#include "Quillsong/interface/OverlayModel.h"
#include "Quillsong/interface/OverlayText.h"
#include "Quillsong/interface/ShakeAnimation.h"

#include <QDateTime>
#include <QPointer>

namespace {
// 2001-01-01 00:00:00 UTC in seconds since the Unix epoch.
constexpr double referenceDate = 978307200.0;
constexpr Scheduler::Duration copyConfirmation{1500};
} // namespace

double OverlayViewState::wallClock() {
    // Milliseconds are turned into seconds and then shifted to the 2001 epoch; for example,
    // 978307201000 ms gives 1.0.
    return QDateTime::currentMSecsSinceEpoch() / 1000.0 - referenceDate;
}

OverlayViewState::OverlayViewState(OverlayModel& model, Scheduler& scheduler, Pasteboard& pasteboard,
                                   QObject* parent)
    : QObject(parent), model_(model), scheduler_(scheduler), pasteboard_(pasteboard) {
    connect(&model_, &OverlayModel::phaseChanged, this, &OverlayViewState::updateShakeTrigger);
    connect(&model_, &OverlayModel::liveTextChanged, this, &OverlayViewState::updateShakeTrigger);
    // The starting value is taken without starting a shake, so a model already recording does not
    // shake the card when this object is built.
    shakeTrigger_ =
        model_.phase() == OverlayPhase::recording ? OverlayText::liveWordCount(model_.liveText()) : 0;
}

void OverlayViewState::updateShakeTrigger() {
    const int value =
        model_.phase() == OverlayPhase::recording ? OverlayText::liveWordCount(model_.liveText()) : 0;
    // A live text edit that keeps the same word count, such as 3 words before and after, does not
    // restart the shake.
    if (value == shakeTrigger_)
        return;
    shakeTrigger_ = value;
    shakeStart_ = clock_();
    ++shakeRuns_;
    emit shakeTriggerChanged();
}

double OverlayViewState::shakeX(double t) const {
    return ShakeAnimation::at(t - shakeStart_).x;
}

double OverlayViewState::shakeAngle(double t) const {
    return ShakeAnimation::at(t - shakeStart_).angle;
}

bool OverlayViewState::shaking(double t) const {
    // Before any shake, shakeStart_ is -1e300, so the difference is far beyond the duration. A
    // start later than t gives a negative difference; both cases read as not shaking.
    return t - shakeStart_ >= 0 && t - shakeStart_ < ShakeAnimation::duration;
}

QString OverlayViewState::headTruncated(const QString& text, const QFont& font, qreal width,
                                        int maxLines) const {
    return OverlayText::headTruncated(text, font, width, maxLines);
}

void OverlayViewState::copy() {
    pasteboard_.setText(model_.selectedText(), {});
    setCopied(true);
    // Each copy resets the mark on its own schedule, so a second copy does not extend the first one's.
    QPointer<OverlayViewState> self(this);
    // The QPointer makes the delayed reset do nothing if this object is destroyed before the
    // scheduler runs it.
    scheduler_.after(copyConfirmation, [self] {
        if (self)
            self->setCopied(false);
    });
}

void OverlayViewState::setCopied(bool value) {
    copied_ = value;
    emit copiedChanged();
}
