#include "Platform/linux/QtScheduler.h"
#include "Quillsong/interface/RecentDictations.h"
#include "Quillsong/interface/RecentDictationsView.h"
#include "Support/FakePasteboard.h"
#include "Support/VirtualScheduler.h"

#include <QSignalSpy>
#include <QStringList>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>

using namespace std::chrono_literals;

namespace {

struct RecentFixture : ::testing::Test {
    VirtualScheduler scheduler;
    std::unique_ptr<RecentDictationsStore> store = std::make_unique<RecentDictationsStore>(scheduler);

    QStringList texts() const {
        QStringList out;
        for (const RecentDictation& entry : store->items())
            out << entry.text;
        return out;
    }
};

} // namespace

TEST_F(RecentFixture, AddTrimsCountsWordsAndPutsTheNewestFirst) {
    store->add(QStringLiteral("first"), 1);
    scheduler.advance(1s);
    QSignalSpy changes(store.get(), &RecentDictationsStore::itemsChanged);
    QSignalSpy inserted(store.get(), &QAbstractItemModel::rowsInserted);
    store->add(QStringLiteral("  hello world \n"), 2.5);
    EXPECT_EQ(changes.count(), 2); // the insertion and the prune that follows it
    ASSERT_EQ(inserted.count(), 1);
    EXPECT_EQ(inserted.at(0).at(1).toInt(), 0);

    EXPECT_EQ(texts(), (QStringList{"hello world", "first"}));
    const RecentDictation& entry = store->items().at(0);
    EXPECT_EQ(entry.words, 2);
    EXPECT_EQ(entry.durationSec, 2.5);
    EXPECT_EQ(entry.addedAt, 1000ms);
    EXPECT_FALSE(entry.id.isNull());
    EXPECT_EQ(entry.id.version(), QUuid::Random);

    const QModelIndex row0 = store->index(0);
    EXPECT_EQ(store->rowCount(), 2);
    EXPECT_EQ(store->data(row0, RecentDictationsStore::TextRole).toString(), QStringLiteral("hello world"));
    EXPECT_EQ(store->data(row0, RecentDictationsStore::WordsRole).toLongLong(), 2);
    EXPECT_EQ(store->data(row0, RecentDictationsStore::IdRole).toString(),
              entry.id.toString(QUuid::WithoutBraces));
    EXPECT_EQ(store->roleNames().value(RecentDictationsStore::AddedAtRole), QByteArray("addedAt"));
    scheduler.advance(125s);
    EXPECT_EQ(store->elapsedMs(store->data(row0, RecentDictationsStore::AddedAtRole).toLongLong()), 125000);
}

TEST_F(RecentFixture, TheSameTextTwiceMakesTwoDistinctEntries) {
    store->add(QStringLiteral("same"), 1);
    store->add(QStringLiteral("same"), 1);
    ASSERT_EQ(store->count(), 2);
    EXPECT_NE(store->items().at(0).id, store->items().at(1).id);
    EXPECT_FALSE(store->items().at(0) == store->items().at(1));
}

TEST_F(RecentFixture, BlankTextAddsNothingAndDoesNotPrune) {
    store->add(QStringLiteral("old"), 1);
    scheduler.advance(421s); // expired, but the 30 s timer last ran at 420 s
    QSignalSpy changes(store.get(), &RecentDictationsStore::itemsChanged);
    store->add(QStringLiteral(" \n\u2028\u00A0\r\n "), 1);
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(texts(), QStringList{"old"});
}

TEST_F(RecentFixture, AnEntryExactly420SecondsOldStaysAndAnOlderOneGoes) {
    store->add(QStringLiteral("older"), 1);
    scheduler.advance(1ms);
    store->add(QStringLiteral("newer"), 1);
    scheduler.advance(419'999ms); // "older" is 420.000 s old
    store->prune();
    EXPECT_EQ(texts(), (QStringList{"newer", "older"}));
    scheduler.advance(1ms); // 420.001 s
    QSignalSpy removed(store.get(), &QAbstractItemModel::rowsRemoved);
    store->prune();
    EXPECT_EQ(texts(), QStringList{"newer"});
    ASSERT_EQ(removed.count(), 1);
    EXPECT_EQ(removed.at(0).at(1).toInt(), 1);
}

TEST_F(RecentFixture, TheTimerPrunesEvery30SecondsFromConstruction) {
    scheduler.advance(10s);
    store->add(QStringLiteral("entry"), 1); // added at 10 s, expires after 430 s
    QSignalSpy changes(store.get(), &RecentDictationsStore::itemsChanged);
    scheduler.advance(420s); // fires at 30, 60, …, 420 s
    EXPECT_EQ(changes.count(), 14);
    EXPECT_EQ(store->count(), 1);
    scheduler.advance(30s); // the fire at 450 s removes it
    EXPECT_EQ(store->count(), 0);

    store.reset(); // the timer goes with the store
    EXPECT_EQ(scheduler.pendingTimers(), 0u);
}

TEST_F(RecentFixture, EveryPruneAndEveryRemovalNotifiesOnce) {
    QSignalSpy changes(store.get(), &RecentDictationsStore::itemsChanged);
    store->prune(); // empty list
    EXPECT_EQ(changes.count(), 1);

    store->add(QStringLiteral("a"), 1);
    store->add(QStringLiteral("b"), 1);
    store->add(QStringLiteral("c"), 1);
    changes.clear();
    store->prune(); // removes nothing
    EXPECT_EQ(changes.count(), 1);

    store->remove(store->items().at(1).id.toString()); // the view's delete, by the id role's string
    EXPECT_EQ(texts(), (QStringList{"c", "a"}));
    store->remove(QStringLiteral("not-an-id"));
    EXPECT_EQ(texts(), (QStringList{"c", "a"}));
    EXPECT_EQ(changes.count(), 3);
}

TEST_F(RecentFixture, TheTimeTheComputerSleepsCountsForAgeAndExpiry) {
    store->add(QStringLiteral("before the lid closed"), 1);
    scheduler.advance(10s);
    store->add(QStringLiteral("just before"), 1);
    scheduler.suspend(400s); // no timer fires while asleep
    FakePasteboard pasteboard;
    RecentDictationsView view(*store, pasteboard, scheduler);
    view.setShown(true);
    scheduler.advance(1s); // awake again; the Recent window shows the ages

    const auto age = [&](int row) {
        return RecentDictationsView::relativeTime(
            store->data(store->index(row), RecentDictationsStore::AddedAtRole).toLongLong(), view.now());
    };
    EXPECT_EQ(store->elapsedMs(store->items().at(1).addedAt.count()), 411'000);
    EXPECT_EQ(age(0), QStringLiteral("6 min, 41 sec ago"));
    EXPECT_EQ(age(1), QStringLiteral("6 min, 51 sec ago"));

    // The first prune after waking drops what expired during the sleep and keeps the rest.
    scheduler.advance(19s); // the timer's fire at 30 s; "just before" is exactly 420 s old
    EXPECT_EQ(texts(), QStringList{"just before"});
    scheduler.suspend(1h);
    store->prune(); // the Recent window opened
    EXPECT_EQ(store->count(), 0);
}

// On the program's own scheduler: waking from a suspend moves the system's suspend-counting clock on at once
// (here a clock that jumps), and the entries age and expire by it; the timers' clock does not jump.
TEST(RecentOnTheProgramsScheduler, ASuspendAgesAndExpiresTheEntries) {
    Scheduler::Duration slept{0};
    QtScheduler scheduler([&](clockid_t id) {
        const Scheduler::Duration awake = QtScheduler::systemClock(CLOCK_MONOTONIC);
        return id == CLOCK_BOOTTIME ? awake + slept : awake;
    });
    RecentDictationsStore store(scheduler);
    store.add(QStringLiteral("before the lid closed"), 1);
    slept = 421s;
    EXPECT_GE(store.elapsedMs(store.items().at(0).addedAt.count()), 421'000);
    EXPECT_LT(scheduler.now(), 421s);
    store.prune();
    EXPECT_EQ(store.count(), 0);
}
