#pragma once

#include <QObject>
#include <QString>
#include <QUuid>
#include <QtQml/qqmlregistration.h>
#include <optional>

#include "Platform/Scheduler.h"

class Pasteboard;
class RecentDictationsStore;

// The Recent window's content as its QML uses it: the store's entries (as a list model), the one "Copied"
// confirmation of the window, copying and deleting an entry, and the texts of a row. Main thread only.
class RecentDictationsView : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the Recent window's controller.")
    // The store's entries, one row each with the roles id, text, words and addedAt.
    Q_PROPERTY(QObject* items READ items CONSTANT)
    Q_PROPERTY(bool empty READ empty NOTIFY emptyChanged)
    // The id of the entry whose button reads "Copied", as a string; empty for none.
    Q_PROPERTY(QString copiedID READ copiedIDString NOTIFY copiedIDChanged)
    // The store's clock (ms) that the relative times are measured to; moves every second while shown.
    Q_PROPERTY(qint64 now READ now NOTIFY nowChanged)
    Q_PROPERTY(bool shown READ shown WRITE setShown NOTIFY shownChanged)

public:
    RecentDictationsView(RecentDictationsStore& store, Pasteboard& pasteboard, Scheduler& scheduler,
                         QObject* parent = nullptr);
    ~RecentDictationsView() override;

    QObject* items() const;
    bool empty() const;
    std::optional<QUuid> copiedID() const { return copiedID_; }
    QString copiedIDString() const;
    qint64 now() const { return now_; }
    bool shown() const { return shown_; }
    void setShown(bool shown);

    // Puts the entry's text on the clipboard as plain text and makes its button read "Copied" for 1.5 s
    // (unless another copy takes the confirmation over first). Unknown ids do nothing.
    Q_INVOKABLE void copy(const QString& id);
    // Removes the entry at once, with no confirmation.
    Q_INVOKABLE void remove(const QString& id);
    // "2 min, 5 sec ago": the time from addedAt (an entry's addedAt role) to now, both on the store's clock.
    Q_INVOKABLE static QString relativeTime(qint64 addedAt, qint64 now);
    // "%lld words": plain decimal without grouping, and the plural for every count.
    Q_INVOKABLE static QString wordsText(qint64 words);
    static QString elapsedText(qint64 seconds);

signals:
    void emptyChanged();
    void copiedIDChanged();
    void nowChanged();
    void shownChanged();

private:
    void setCopiedID(std::optional<QUuid> id);
    void tick();

    RecentDictationsStore& store_;
    Pasteboard& pasteboard_;
    Scheduler& scheduler_;
    std::optional<QUuid> copiedID_;
    qint64 now_ = 0;
    bool shown_ = false;
    Scheduler::TimerId ticker_ = Scheduler::NoTimer;
};
