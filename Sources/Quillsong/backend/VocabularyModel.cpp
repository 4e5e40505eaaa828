/*
 * Splits the vocabulary text into entries and saves edits after a pause. setText replaces the text
 * and notifies. noteUserEdit marks the text as the user's and restarts the timer; when the timer
 * fires, it posts a save of the words read at that moment. applyServerWords replaces the text only
 * while no user edit has happened.
 */
#include "Quillsong/backend/VocabularyModel.h"

namespace {

// A CR LF pair counts as two breaks; the empty piece between them is dropped by take.
bool isLineBreak(QChar c) {
    const ushort u = c.unicode();
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

// Only the tab and the space separators: other control characters are part of an entry.
bool isTrimmed(QChar c) {
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

QString trimmed(QStringView piece) {
    qsizetype begin = 0;
    qsizetype end = piece.size();
    while (begin < end && isTrimmed(piece.at(begin)))
        ++begin;
    while (end > begin && isTrimmed(piece.at(end - 1)))
        --end;
    // A piece made only of trimmed characters ends with begin equal to end, so this gives an empty
    // string, which take drops.
    return piece.mid(begin, end - begin).toString();
}

} // namespace

VocabularyModel::VocabularyModel(Scheduler& scheduler, Saver save, QObject* parent)
    : QObject(parent), scheduler_(scheduler), save_(std::move(save)), saveTimer_(scheduler) {}

void VocabularyModel::setText(QString value) {
    text_ = std::move(value);
    emit textChanged();
}

QStringList VocabularyModel::words() const {
    return words(text_);
}

QStringList VocabularyModel::words(const QString& text) {
    QStringList out;
    auto take = [&out](QStringView piece) {
        QString entry = trimmed(piece);
        // The "#" check comes after trimming, so "  # note" is dropped, while "a#b" stays an
        // entry.
        if (!entry.isEmpty() && !entry.startsWith(QLatin1Char('#')))
            out.append(std::move(entry));
    };
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (isLineBreak(text.at(i))) {
            take(QStringView(text).mid(start, i - start));
            start = i + 1;
        }
    }
    // The text after the last break is taken too, or all of the text when there is no break; a
    // trailing break only adds an empty piece.
    take(QStringView(text).mid(start));
    return out;
}

void VocabularyModel::noteUserEdit() {
    userHasEdited_ = true;
    // The timer is a member, so a destroyed model never saves.
    saveTimer_.start(saveDelay, [this] {
        // The words are computed when the timer fires, not at the edit, and the block captures
        // copies instead of this.
        scheduler_.post([save = save_, words = words()] {
            if (save)
                save(words);
        });
    });
}

void VocabularyModel::applyServerWords(const QStringList& words) {
    if (userHasEdited_)
        return;
    QString joined = words.join(QLatin1Char('\n'));
    // Without this comparison, an echo of the text already shown would still emit textChanged.
    if (joined != text_)
        setText(std::move(joined));
}
