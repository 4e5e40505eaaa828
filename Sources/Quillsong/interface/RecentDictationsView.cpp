/*
 * Backs the Recent window's QML. Rows come straight from the store, which items() hands out as the
 * model. The view adds what the store lacks: which entry shows "Copied", and the clock value that
 * relative times are measured to. While shown, a one-second scheduler timer copies store.clock()
 * into now_; setShown starts and stops it, and the destructor cancels it. The static formatters
 * turn addedAt, now and word counts into text without touching any state.
 */
#include "Quillsong/interface/RecentDictationsView.h"

#include "Platform/Pasteboard.h"
#include "Quillsong/interface/RecentDictations.h"

#include <QPointer>
#include <chrono>

using namespace std::chrono_literals;

namespace {
constexpr Scheduler::Duration copiedFor = 1500ms;
constexpr Scheduler::Duration tickEvery = 1s;
} // namespace

RecentDictationsView::RecentDictationsView(RecentDictationsStore& store, Pasteboard& pasteboard,
                                           Scheduler& scheduler, QObject* parent)
    : QObject(parent), store_(store), pasteboard_(pasteboard), scheduler_(scheduler), now_(store.clock()) {
    // Any change of the list may flip empty, so every itemsChanged is forwarded as its notify
    // signal.
    connect(&store_, &RecentDictationsStore::itemsChanged, this, &RecentDictationsView::emptyChanged);
}

RecentDictationsView::~RecentDictationsView() {
    scheduler_.cancel(ticker_);
}

QObject* RecentDictationsView::items() const {
    return &store_;
}

bool RecentDictationsView::empty() const {
    return store_.items().isEmpty();
}

QString RecentDictationsView::copiedIDString() const {
    return copiedID_ ? copiedID_->toString(QUuid::WithoutBraces) : QString();
}

void RecentDictationsView::setCopiedID(std::optional<QUuid> id) {
    copiedID_ = id;
    emit copiedIDChanged();
}

void RecentDictationsView::setShown(bool shown) {
    if (shown == shown_)
        return;
    shown_ = shown;
    // The relative times move only while someone can see them.
    scheduler_.cancel(ticker_);
    // Reset after cancelling, so the next setShown and the destructor cancel no spent id.
    ticker_ = Scheduler::NoTimer;
    if (shown_) {
        // Ticks at once, so the times are current on showing rather than up to a second old.
        tick();
        ticker_ = scheduler_.every(tickEvery, [this] { tick(); });
    }
    emit shownChanged();
}

void RecentDictationsView::tick() {
    now_ = store_.clock();
    emit nowChanged();
}

void RecentDictationsView::copy(const QString& id) {
    const QUuid uuid(id);
    for (const RecentDictation& entry : store_.items()) {
        if (entry.id != uuid)
            continue;
        pasteboard_.setText(entry.text, {});
        setCopiedID(uuid);
        // Clears only its own confirmation: a later copy has taken it over otherwise.
        scheduler_.after(copiedFor, [self = QPointer(this), uuid] {
            if (self && self->copiedID_ == uuid)
                self->setCopiedID(std::nullopt);
        });
        return;
    }
}

void RecentDictationsView::remove(const QString& id) {
    store_.remove(QUuid(id));
}

QString RecentDictationsView::elapsedText(qint64 seconds) {
    // A clock set back makes an entry look younger than zero; it has just been made.
    if (seconds < 0)
        seconds = 0;
    // Example: 3725 s gives 1 hr, 2 min and 5 s; hours are shown, so the seconds are dropped: "1
    // hr, 2 min ago". 120 s gives "2 min ago", and 0 s gives "0 sec ago".
    const qint64 hours = seconds / 3600;
    const qint64 minutes = (seconds % 3600) / 60;
    const qint64 secs = seconds % 60;
    QStringList parts;
    if (hours > 0)
        parts << QString::number(hours) + QStringLiteral(" hr");
    if (minutes > 0)
        parts << QString::number(minutes) + QStringLiteral(" min");
    // Seconds stop mattering once hours are shown.
    if (hours == 0 && (secs > 0 || parts.isEmpty()))
        parts << QString::number(secs) + QStringLiteral(" sec");
    return parts.join(QStringLiteral(", ")) + QStringLiteral(" ago");
}

QString RecentDictationsView::relativeTime(qint64 addedAt, qint64 now) {
    // Whole seconds elapsed, as a clock shows them: 1.9 s is still "1 sec".
    return elapsedText((now - addedAt) / 1000);
}

QString RecentDictationsView::wordsText(qint64 words) {
    return QString::number(words) + QStringLiteral(" words");
}
