#pragma once

#include "Platform/Scheduler.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

// The user's custom vocabulary as the Settings window edits it: one entry per line of `text`. The text
// follows the server's list until the user first edits it in this run; every burst of edits is saved 0.8 s
// after its last edit. Main thread only.
//
// Wiring: VocabularyModel vocabulary(scheduler, [](const QStringList& words) {
//             Backend::shared().setVocabulary(words); });
//         every value of Backend::subscribeVocabulary() → vocabulary.applyServerWords(words)
// The Settings editor writes `text` (a writable property) and calls noteUserEdit() on each change of the text
// it shows.
class VocabularyModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)

public:
    using Saver = std::function<void(const QStringList& words)>;
    static constexpr Scheduler::Duration saveDelay{800};

    // save is called in a block posted to the scheduler, once per burst of edits.
    VocabularyModel(Scheduler& scheduler, Saver save, QObject* parent = nullptr);

    const QString& text() const { return text_; }
    // Notifies on every assignment, also of the same text.
    void setText(QString value);
    bool userHasEdited() const { return userHasEdited_; }

    // The entries of text: split at every line break (LF, VT, FF, CR, NEL, U+2028, U+2029), each piece
    // trimmed of tabs and space separators, empty pieces and "#" comment lines dropped, order and duplicates
    // kept.
    QStringList words() const;
    static QStringList words(const QString& text);

    // The editor changed the text: from now on server lists are ignored, and a save follows 0.8 s after the
    // last of a burst of these calls, made from the text at that moment.
    Q_INVOKABLE void noteUserEdit();
    // A value of the server's list: ignored once the user has edited; otherwise the words joined by line
    // feeds become the text, only when that differs from it (no notification otherwise). Never saves.
    void applyServerWords(const QStringList& words);

signals:
    void textChanged();

private:
    Scheduler& scheduler_;
    Saver save_;
    QString text_;
    bool userHasEdited_ = false;
    ReplacingTimer saveTimer_;
};
