#pragma once

#include "Platform/Scheduler.h"

#include <QAbstractListModel>
#include <QDateTime>
#include <QString>
#include <QUuid>
#include <QVector>

// One pasted dictation, as the Recent window lists it.
struct RecentDictation {
    QUuid id;                       // random, made when the entry is added; the entry's identity
    QString text;                   // the pasted text, trimmed; never empty
    QDateTime timestamp;            // wall-clock time of the addition (UTC)
    Scheduler::Duration addedAt{0}; // the store's clock() at the addition: ages and expiry are measured on it
    qint64 words = 0;               // Effectiveness::wordCount(text)
    double durationSec = 0;         // the recording's duration as passed; shown nowhere
    friend bool operator==(const RecentDictation&, const RecentDictation&) = default;
};

// The texts pasted during the last 420 s, newest first, in memory only (quitting empties it). Expired entries
// go on a 30 s timer that runs from construction, after every addition, and whenever prune() is called (the
// Recent window does on each opening). Main thread only.
//
// Ages run on a monotonic clock that goes on while the computer sleeps (not the timers' clock), so an entry
// expires and shows its age by the time of day also across a suspend, yet no change of the wall clock moves
// it.
//
// It is the Recent window's list model. Roles: id (string), text, words (number), addedAt (the store's clock
// in ms; not wall time), timestamp (wall-clock date), durationSec. itemsChanged is emitted once for
// every change of the list: each insertion, each prune (also one that removes nothing) and each remove().
// For the relative time a view shows, elapsedMs(model.addedAt) gives the entry's age on the same clock that
// expires it; the view refreshes it on its own timer:
//     Text { text: model.words + " words" }
//     onClicked: recentStore.remove(model.id)
class RecentDictationsStore : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY itemsChanged)

public:
    enum Role { IdRole = Qt::UserRole + 1, TextRole, WordsRole, AddedAtRole, TimestampRole, DurationSecRole };
    static constexpr Scheduler::Duration window{420'000};
    static constexpr Scheduler::Duration pruneInterval{30'000};

    explicit RecentDictationsStore(Scheduler& scheduler, QObject* parent = nullptr);
    ~RecentDictationsStore() override;

    const QVector<RecentDictation>& items() const { return items_; }
    int count() const { return int(items_.size()); }

    // Adds the text, trimmed of white space and line breaks at both ends, as the newest entry, then prunes.
    // A text that trims to nothing is ignored (no entry, no prune).
    void add(const QString& text, double durationSec);
    // Drops the entries added more than 420 s ago (one exactly 420 s old stays).
    Q_INVOKABLE void prune();
    // Drops the entry with this id (the Recent window's delete).
    void remove(const QUuid& id);
    Q_INVOKABLE void remove(const QString& id);
    // The time since addedAt (an addedAt role value), on the store's clock.
    Q_INVOKABLE qint64 elapsedMs(qint64 addedAt) const;
    // The store's clock in ms: what addedAt values are measured on.
    qint64 clock() const { return scheduler_.nowIncludingSleep().count(); }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void itemsChanged();

private:
    // Removes the entries for which drop is true, keeping the order; the caller notifies.
    template <class Pred> void removeWhere(Pred drop);

    Scheduler& scheduler_;
    QVector<RecentDictation> items_;
    Scheduler::TimerId timer_ = Scheduler::NoTimer;
};
