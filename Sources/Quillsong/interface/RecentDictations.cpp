/*
 * Keeps recent dictations as a newest-first list model. add() trims and stamps a text, puts it at
 * row 0 and prunes; prune() and remove() drop rows through removeWhere. Ages use the scheduler's
 * nowIncludingSleep, the same value clock() and elapsedMs() read. A repeating timer started in the
 * constructor calls prune() until the destructor cancels it. add emits itemsChanged once itself
 * and once more through prune.
 */
#include "Quillsong/interface/RecentDictations.h"

#include "Quillsong/interface/Effectiveness.h"

namespace {

// White space and line breaks as the trimming of a pasted text knows them: every separator category, the
// line breaks U+000A to U+000D and U+0085.
bool isTrimmed(QChar c) {
    // LF, VT, FF, CR and U+0085 are control characters, not separators, so the category test alone
    // would keep them.
    const ushort u = c.unicode();
    if ((u >= 0x0A && u <= 0x0D) || u == 0x85)
        return true;
    const QChar::Category category = c.category();
    return category == QChar::Separator_Space || category == QChar::Separator_Line ||
           category == QChar::Separator_Paragraph;
}

QString trimmed(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isTrimmed(text.at(begin)))
        ++begin;
    while (end > begin && isTrimmed(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

} // namespace

RecentDictationsStore::RecentDictationsStore(Scheduler& scheduler, QObject* parent)
    : QAbstractListModel(parent), scheduler_(scheduler) {
    // Cancelled by the destructor, so the timer never runs on a destroyed store.
    timer_ = scheduler_.every(pruneInterval, [this] { prune(); });
}

RecentDictationsStore::~RecentDictationsStore() {
    scheduler_.cancel(timer_);
}

void RecentDictationsStore::add(const QString& text, double durationSec) {
    QString entryText = trimmed(text);
    if (entryText.isEmpty())
        return;
    RecentDictation entry;
    entry.id = QUuid::createUuid();
    entry.timestamp = QDateTime::currentDateTimeUtc();
    entry.addedAt = scheduler_.nowIncludingSleep();
    entry.words = Effectiveness::wordCount(entryText);
    entry.text = std::move(entryText);
    entry.durationSec = durationSec;

    // Row 0 because the list is newest first; the insertion is announced before the prepend and
    // closed after it.
    beginInsertRows({}, 0, 0);
    items_.prepend(std::move(entry));
    endInsertRows();
    emit itemsChanged();
    // The new entry is 0 ms old and always survives; this drops older entries that expired since
    // the last timer run.
    prune();
}

// Example: of 5 rows, rows 1, 2 and 4 match. Row 4 goes alone, row 3 is kept, then 2 extends down
// to 1 and rows 1–2 go as one removal. Working from the back leaves the indices of unvisited rows
// unchanged.
template <class Pred> void RecentDictationsStore::removeWhere(Pred drop) {
    // From the back, one contiguous run at a time, so that the views get exact row removals.
    for (qsizetype last = items_.size() - 1; last >= 0; --last) {
        if (!drop(items_.at(last)))
            continue;
        qsizetype first = last;
        while (first > 0 && drop(items_.at(first - 1)))
            --first;
        beginRemoveRows({}, int(first), int(last));
        items_.remove(first, last - first + 1);
        endRemoveRows();
        last = first;
    }
}

void RecentDictationsStore::prune() {
    // With now = 1 000 000 ms the cutoff is 580 000: an entry added at 580 000 stays, one at 579
    // 999 goes.
    const Scheduler::Duration cutoff = scheduler_.nowIncludingSleep() - window;
    removeWhere([cutoff](const RecentDictation& entry) { return entry.addedAt < cutoff; });
    emit itemsChanged();
}

void RecentDictationsStore::remove(const QUuid& id) {
    removeWhere([&id](const RecentDictation& entry) { return entry.id == id; });
    emit itemsChanged();
}

void RecentDictationsStore::remove(const QString& id) {
    // An unparsable string becomes QUuid's null id.
    remove(QUuid::fromString(id));
}

qint64 RecentDictationsStore::elapsedMs(qint64 addedAt) const {
    return clock() - addedAt;
}

int RecentDictationsStore::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(items_.size());
}

QVariant RecentDictationsStore::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const RecentDictation& entry = items_.at(index.row());
    switch (role) {
    case IdRole:
        return entry.id.toString(QUuid::WithoutBraces);
    case Qt::DisplayRole:
    case TextRole:
        return entry.text;
    case WordsRole:
        return entry.words;
    case AddedAtRole:
        return qint64(entry.addedAt.count());
    case TimestampRole:
        return entry.timestamp;
    case DurationSecRole:
        return entry.durationSec;
    default:
        return {};
    }
}

QHash<int, QByteArray> RecentDictationsStore::roleNames() const {
    return {{IdRole, "id"},           {TextRole, "text"},           {WordsRole, "words"},
            {AddedAtRole, "addedAt"}, {TimestampRole, "timestamp"}, {DurationSecRole, "durationSec"}};
}
