#include "Quillsong/interface/OverlayModel.h"

#include <QtDebug>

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
    if (selection_ == OverlayVariant::caveman && cavemanText_)
        return *cavemanText_;
    return rawText_;
}

void OverlayModel::beginRecording() {
    setLiveText({});
    setRawText({});
    setCavemanText(std::nullopt);
    setSelection(OverlayVariant::caveman);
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

void OverlayModel::selectVariantNamed(const QString& name) {
    if (name == QLatin1String("raw"))
        selectVariant(OverlayVariant::raw);
    else if (name == QLatin1String("caveman"))
        selectVariant(OverlayVariant::caveman);
    else
        qWarning() << "OverlayModel: unknown variant" << name;
}

void OverlayModel::close() {
    if (onClose)
        onClose();
}

QString OverlayModel::phaseName() const {
    switch (phase_) {
    case OverlayPhase::hidden:
        return QStringLiteral("hidden");
    case OverlayPhase::recording:
        return QStringLiteral("recording");
    case OverlayPhase::finalizing:
        return QStringLiteral("finalizing");
    case OverlayPhase::compressing:
        return QStringLiteral("compressing");
    case OverlayPhase::result:
        return QStringLiteral("result");
    case OverlayPhase::empty:
        return QStringLiteral("empty");
    }
    return {};
}

QString OverlayModel::selectionName() const {
    return selection_ == OverlayVariant::raw ? QStringLiteral("raw") : QStringLiteral("caveman");
}

QVariant OverlayModel::cavemanTextValue() const {
    return cavemanText_ ? QVariant(*cavemanText_) : QVariant();
}

QVariant OverlayModel::effectivenessLineValue() const {
    return effectivenessLine_ ? QVariant(*effectivenessLine_) : QVariant();
}
