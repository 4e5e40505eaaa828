#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <functional>
#include <optional>

// What the overlay card shows.
enum class OverlayPhase { hidden, recording, finalizing, compressing, result, empty };
// Which text a result shows, copies and types: the transcript as recognised, or the rewritten prompt.
enum class OverlayVariant { raw, caveman };

// The overlay's observable state. The dictation session writes it; the card reads it and calls back into it.
// Main thread only.
//
// Every setter notifies, also when the value is unchanged (follow one with observe(), Platform/Observe.h).
// Setting a callback notifies nothing. selectedTextChanged follows every assignment of rawText, cavemanText
// and selection.
//
// QML reads the phase and the selection by name, which needs no type registration:
//     visible: overlay.phaseName !== "hidden"
//     text: overlay.selectedText
//     onClicked: overlay.selectVariantNamed("raw")      // or "caveman"
//     onClicked: overlay.close()                          // the close button
// cavemanText and effectivenessLine are undefined in QML when absent.
class OverlayModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(int phase READ phaseIndex NOTIFY phaseChanged)
    Q_PROPERTY(QString phaseName READ phaseName NOTIFY phaseChanged)
    Q_PROPERTY(QString liveText READ liveText NOTIFY liveTextChanged)
    Q_PROPERTY(QString rawText READ rawText NOTIFY rawTextChanged)
    Q_PROPERTY(QVariant cavemanText READ cavemanTextValue NOTIFY cavemanTextChanged)
    Q_PROPERTY(QVariant effectivenessLine READ effectivenessLineValue NOTIFY effectivenessLineChanged)
    Q_PROPERTY(int selection READ selectionIndex NOTIFY selectionChanged)
    Q_PROPERTY(QString selectionName READ selectionName NOTIFY selectionChanged)
    Q_PROPERTY(QString emptyMessage READ emptyMessage NOTIFY emptyMessageChanged)
    Q_PROPERTY(QString selectedText READ selectedText NOTIFY selectedTextChanged)

public:
    explicit OverlayModel(QObject* parent = nullptr);

    OverlayPhase phase() const { return phase_; }
    const QString& liveText() const { return liveText_; }
    const QString& rawText() const { return rawText_; }
    const std::optional<QString>& cavemanText() const { return cavemanText_; }
    const std::optional<QString>& effectivenessLine() const { return effectivenessLine_; }
    OverlayVariant selection() const { return selection_; }
    const QString& emptyMessage() const { return emptyMessage_; }

    void setPhase(OverlayPhase value);
    void setLiveText(QString value);
    void setRawText(QString value);
    void setCavemanText(std::optional<QString> value);
    void setEffectivenessLine(std::optional<QString> value);
    void setSelection(OverlayVariant value);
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
    void selectVariant(OverlayVariant variant);

    // For QML: "raw" or "caveman"; any other name is ignored with a warning.
    Q_INVOKABLE void selectVariantNamed(const QString& name);
    // For QML's close button: calls onClose when set.
    Q_INVOKABLE void close();

    int phaseIndex() const { return static_cast<int>(phase_); }
    QString phaseName() const;
    int selectionIndex() const { return static_cast<int>(selection_); }
    QString selectionName() const;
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
    OverlayPhase phase_ = OverlayPhase::hidden;
    QString liveText_;
    QString rawText_;
    std::optional<QString> cavemanText_;
    std::optional<QString> effectivenessLine_;
    OverlayVariant selection_ = OverlayVariant::caveman;
    QString emptyMessage_ = defaultEmptyMessage();
};
