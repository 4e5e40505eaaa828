/*
 * Adapts three models to the Settings form's QML. The language becomes an index into allLanguages,
 * e-mail and balance become text with "—" for none, and the vocabulary text passes through. The
 * constructor forwards each model's change signal to the notify signal of the matching property.
 * While the form is shown, a vocabulary text that differs from the one last seen is reported as a
 * user edit.
 */
#include "Quillsong/interface/SettingsView.h"

#include "Quillsong/backend/Backend.h"
#include "Quillsong/backend/VocabularyModel.h"
#include "Quillsong/engine/Settings.h"

#include <QFontDatabase>

namespace {
const QString none = QStringLiteral("—");
}

SettingsView::SettingsView(SettingsModel& model, VocabularyModel& vocab, Backend& backend, QObject* parent)
    : QObject(parent), model_(model), vocab_(vocab), backend_(backend) {
    connect(&model_, &SettingsModel::languageChanged, this, &SettingsView::languageIndexChanged);
    connect(&backend_, &Backend::emailChanged, this, &SettingsView::emailTextChanged);
    connect(&backend_, &Backend::balanceCoinsChanged, this, &SettingsView::creditsTextChanged);
    connect(&vocab_, &VocabularyModel::textChanged, this, &SettingsView::vocabularyChanged);
}

int SettingsView::languageIndex() const {
    // A language missing from allLanguages falls back to index 0.
    for (size_t i = 0; i < allLanguages.size(); ++i) {
        if (allLanguages[i] == model_.language())
            return int(i);
    }
    return 0;
}

void SettingsView::setLanguageIndex(int index) {
    // Out-of-range indices change nothing.
    if (index < 0 || index >= int(allLanguages.size()))
        return;
    model_.setLanguage(allLanguages[size_t(index)]);
}

QStringList SettingsView::languageLabels() {
    // One label per language, in the order of allLanguages.
    return {QStringLiteral("Auto detect"), QStringLiteral("English"), QStringLiteral("Afrikaans")};
}

QString SettingsView::monospaceFamily() {
    return QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
}

QString SettingsView::emailText(const std::optional<QString>& email) {
    return email ? *email : none;
}

QString SettingsView::creditsText(const std::optional<qint64>& balance, const QLocale& locale) {
    return balance ? locale.toString(*balance) : none;
}

QString SettingsView::emailText() const {
    return emailText(backend_.email());
}

QString SettingsView::creditsText() const {
    return creditsText(backend_.balanceCoins());
}

QString SettingsView::vocabularyText() const {
    return vocab_.text();
}

void SettingsView::setVocabularyText(const QString& text) {
    // The editor writes back every keystroke; writing the text it already shows would be an assignment
    // without a change.
    if (text != vocab_.text())
        vocab_.setText(text);
}

void SettingsView::setShown(bool shown) {
    if (shown == shown_)
        return;
    shown_ = shown;
    // What the editor shows when the form appears is its starting value, not an edit.
    if (shown_)
        shownVocabulary_ = vocab_.text();
    emit shownChanged();
}

void SettingsView::vocabularyChanged() {
    emit vocabularyTextChanged();
    const QString text = vocab_.text();
    // noteUserEdit runs once per distinct text: typing "a" then "ab" reports two edits, while a
    // write-back of the same text reports none. Changes made while hidden leave shownVocabulary_
    // alone; setShown takes the current text on the next showing.
    if (shown_ && text != shownVocabulary_) {
        shownVocabulary_ = text;
        vocab_.noteUserEdit();
    }
}

void SettingsView::signOut() {
    backend_.signOut();
}
