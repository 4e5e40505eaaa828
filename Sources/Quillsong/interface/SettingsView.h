#pragma once

#include <QLocale>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>
#include <optional>

class Backend;
class SettingsModel;
class VocabularyModel;

// The Settings form as its QML reads and writes it. The form keeps no state of its own: the toggles bind to
// the SettingsModel's properties directly, and what QML cannot bind to as it stands (the language, an
// optional e-mail address and balance, the vocabulary's change handler) goes through here. Main thread only.
class SettingsView : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the Settings window's controller.")
    Q_PROPERTY(SettingsModel* model READ model CONSTANT)
    // The picker's choice: an index into languageLabels, in the order of the languages.
    Q_PROPERTY(int languageIndex READ languageIndex WRITE setLanguageIndex NOTIFY languageIndexChanged)
    Q_PROPERTY(QStringList languageLabels READ languageLabels CONSTANT)
    Q_PROPERTY(QString emailText READ emailText NOTIFY emailTextChanged)
    Q_PROPERTY(QString creditsText READ creditsText NOTIFY creditsTextChanged)
    Q_PROPERTY(
        QString vocabularyText READ vocabularyText WRITE setVocabularyText NOTIFY vocabularyTextChanged)
    // The desktop's fixed-pitch family, for the vocabulary editor.
    Q_PROPERTY(QString monospaceFamily READ monospaceFamily CONSTANT)
    // Whether the form is on screen; the vocabulary's change handler runs only then.
    Q_PROPERTY(bool shown READ shown WRITE setShown NOTIFY shownChanged)

public:
    SettingsView(SettingsModel& model, VocabularyModel& vocab, Backend& backend, QObject* parent = nullptr);

    SettingsModel* model() const { return &model_; }
    int languageIndex() const;
    void setLanguageIndex(int index);
    static QStringList languageLabels();
    static QString monospaceFamily();
    QString emailText() const;
    QString creditsText() const;
    QString vocabularyText() const;
    void setVocabularyText(const QString& text);
    bool shown() const { return shown_; }
    void setShown(bool shown);

    // Starts the sign-out; never refused, also while signed out.
    Q_INVOKABLE void signOut();

    // "—" for none.
    static QString emailText(const std::optional<QString>& email);
    // The whole number with the locale's digit grouping ("1,234,567" in US English), or "—" for none.
    static QString creditsText(const std::optional<qint64>& balance,
                               const QLocale& locale = QLocale::system());

signals:
    void languageIndexChanged();
    void emailTextChanged();
    void creditsTextChanged();
    void vocabularyTextChanged();
    void shownChanged();

private:
    void vocabularyChanged();

    SettingsModel& model_;
    VocabularyModel& vocab_;
    Backend& backend_;
    bool shown_ = false;
    // The vocabulary text the editor last showed; a different one is a change the model must hear about.
    QString shownVocabulary_;
};
