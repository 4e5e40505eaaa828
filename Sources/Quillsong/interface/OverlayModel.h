#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>

// The overlay's observable state. The dictation session writes it; the card reads it and calls back into it.
// Main thread only.
//
// Every setter notifies, also when the value is unchanged (follow one with observe(), Platform/Observe.h).
// Setting a callback notifies nothing. selectedTextChanged follows every assignment of rawText, cavemanText
// and selection.
//
// QML reads it as the typed `OverlayModel` of `import Quillsong.Views` (made only here, never in QML):
//     visible: overlay.phase !== OverlayModel.Phase.hidden
//     text: overlay.selectedText
//     onClicked: overlay.selectVariant(OverlayModel.Variant.raw)
//     onClicked: overlay.close()                          // the close button
// cavemanText and effectivenessLine are undefined in QML when absent.
class OverlayModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The overlay's state belongs to the dictation session.")
    Q_PROPERTY(Phase phase READ phase NOTIFY phaseChanged)
    Q_PROPERTY(QString liveText READ liveText NOTIFY liveTextChanged)
    Q_PROPERTY(QString rawText READ rawText NOTIFY rawTextChanged)
    Q_PROPERTY(QVariant cavemanText READ cavemanTextValue NOTIFY cavemanTextChanged)
    Q_PROPERTY(QVariant effectivenessLine READ effectivenessLineValue NOTIFY effectivenessLineChanged)
    Q_PROPERTY(Variant selection READ selection NOTIFY selectionChanged)
    Q_PROPERTY(QString emptyMessage READ emptyMessage NOTIFY emptyMessageChanged)
    Q_PROPERTY(QString selectedText READ selectedText NOTIFY selectedTextChanged)

public:
    // What the overlay card shows.
    enum class Phase { hidden, recording, finalizing, compressing, result, empty };
    Q_ENUM(Phase)
    // Which text a result shows, copies and types: the transcript as recognised, or the rewritten prompt.
    enum class Variant { raw, caveman };
    Q_ENUM(Variant)

    explicit OverlayModel(QObject* parent = nullptr);

    Phase phase() const { return phase_; }
    const QString& liveText() const { return liveText_; }
    const QString& rawText() const { return rawText_; }
    const std::optional<QString>& cavemanText() const { return cavemanText_; }
    const std::optional<QString>& effectivenessLine() const { return effectivenessLine_; }
    Variant selection() const { return selection_; }
    const QString& emptyMessage() const { return emptyMessage_; }

    void setPhase(Phase value);
    void setLiveText(QString value);
    void setRawText(QString value);
    void setCavemanText(std::optional<QString> value);
    void setEffectivenessLine(std::optional<QString> value);
    void setSelection(Variant value);
    void setEmptyMessage(QString value);

    // Told the newly selected text after the user switches the variant of a result.
    std::function<void(const QString&)> onVariantChange;
    // Called by the card's close button and the panel's auto-hide; hiding and resetting are its work.
    std::function<void()> onClose;

    // The rewritten text when it is selected and present, the raw text otherwise.
    QString selectedText() const;
    // A new recording: clears the texts, selects the rewritten variant, then enters `recording`. The speed
    // line and the empty message stay.
    void beginRecording();
    // Back to `hidden` with every text cleared and the default empty message; the selection stays.
    void reset();
    // Only in `result` and only for another variant: selects it, then tells onVariantChange the new text.
    Q_INVOKABLE void selectVariant(OverlayModel::Variant variant);

    // For QML's close button: calls onClose when set.
    Q_INVOKABLE void close();

    // cavemanText and effectivenessLine as QML reads them: undefined when absent.
    QVariant cavemanTextValue() const;
    QVariant effectivenessLineValue() const;

    static QString defaultEmptyMessage();

signals:
    void phaseChanged();
    void liveTextChanged();
    void rawTextChanged();
    void cavemanTextChanged();
    void effectivenessLineChanged();
    void selectionChanged();
    void emptyMessageChanged();
    void selectedTextChanged();

private:
    Phase phase_ = Phase::hidden;
    QString liveText_;
    QString rawText_;
    std::optional<QString> cavemanText_;
    std::optional<QString> effectivenessLine_;
    Variant selection_ = Variant::caveman;
    QString emptyMessage_ = defaultEmptyMessage();
};

// The names the rest of the program uses for the two enumerations.
using OverlayPhase = OverlayModel::Phase;
using OverlayVariant = OverlayModel::Variant;
