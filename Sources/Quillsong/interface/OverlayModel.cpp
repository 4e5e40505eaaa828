/*
 * Holds the overlay's state as plain fields behind setters that each emit their own change signal,
 * even for an unchanged value. selectedText is derived from the raw text, the rewritten text and
 * the selection, so each of those three setters also emits selectedTextChanged. beginRecording and
 * reset are fixed sequences of these setters. selectVariant and close forward the card's actions
 * to the session's callbacks.
 */
#include "Quillsong/interface/OverlayModel.h"

OverlayModel::OverlayModel(QObject* parent) : QObject(parent) {}

QString OverlayModel::defaultEmptyMessage() {
    return QStringLiteral("No speech detected");
}

void OverlayModel::setPhase(OverlayPhase value) {
    phase_ = value;
    emit phaseChanged();
}

void OverlayModel::setLiveText(QString value) {
    liveText_ = std::move(value);
    emit liveTextChanged();
}

void OverlayModel::setRawText(QString value) {
    rawText_ = std::move(value);
    emit rawTextChanged();
    emit selectedTextChanged();
}

void OverlayModel::setCavemanText(std::optional<QString> value) {
    cavemanText_ = std::move(value);
    emit cavemanTextChanged();
    emit selectedTextChanged();
}

void OverlayModel::setEffectivenessLine(std::optional<QString> value) {
    effectivenessLine_ = std::move(value);
    emit effectivenessLineChanged();
}

void OverlayModel::setSelection(OverlayVariant value) {
    selection_ = value;
    emit selectionChanged();
    emit selectedTextChanged();
}

void OverlayModel::setEmptyMessage(QString value) {
    emptyMessage_ = std::move(value);
    emit emptyMessageChanged();
}

QString OverlayModel::selectedText() const {
    // A selected rewritten variant with no rewritten text falls back to the raw text. This happens
    // right after beginRecording, which selects caveman while cavemanText is still nullopt.
    if (selection_ == OverlayVariant::caveman && cavemanText_)
        return *cavemanText_;
    return rawText_;
}

void OverlayModel::beginRecording() {
    setLiveText({});
    setRawText({});
    setCavemanText(std::nullopt);
    setSelection(OverlayVariant::caveman);
    // The phase is set last, so a listener reacting to phaseChanged already sees the cleared
    // texts.
    setPhase(OverlayPhase::recording);
}

void OverlayModel::reset() {
    setPhase(OverlayPhase::hidden);
    setLiveText({});
    setRawText({});
    setCavemanText(std::nullopt);
    setEffectivenessLine(std::nullopt);
    setEmptyMessage(defaultEmptyMessage());
}

void OverlayModel::selectVariant(OverlayVariant variant) {
    if (phase_ != OverlayPhase::result)
        return;
    if (variant == selection_)
        return;
    setSelection(variant);
    if (onVariantChange)
        onVariantChange(selectedText());
}

void OverlayModel::close() {
    if (onClose)
        onClose();
}

QVariant OverlayModel::cavemanTextValue() const {
    return cavemanText_ ? QVariant(*cavemanText_) : QVariant();
}

QVariant OverlayModel::effectivenessLineValue() const {
    return effectivenessLine_ ? QVariant(*effectivenessLine_) : QVariant();
}
