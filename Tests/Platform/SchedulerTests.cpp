/*
 * Checks the two schedulers the program runs on: a virtual one whose clock moves only when a test
 * advances it, and the Qt one tied to the real clocks and the main thread's event loop. The
 * virtual tests pin down the order of posts and timers, repeating and replaced timers,
 * cancellation, and how a suspend moves only the clock that counts sleep. The Qt tests check that
 * both real clocks agree while awake and that posts from another thread run in order on the main
 * thread.
 */
#include "Platform/linux/QtScheduler.h"
#include "Support/VirtualScheduler.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>
#include <thread>

using namespace std::chrono_literals;

// A post made while another post runs goes to the back of the queue, so 3 comes after 2, and
// runUntilIdle keeps going until that nested post is done too.
TEST(VirtualScheduler, PostsRunInOrderAndOnlyWhenRun) {
    VirtualScheduler scheduler;
    std::vector<int> order;
    scheduler.post([&] {
        order.push_back(1);
        scheduler.post([&] { order.push_back(3); });
    });
    scheduler.post([&] { order.push_back(2); });
    EXPECT_TRUE(order.empty());
    scheduler.runUntilIdle();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(VirtualScheduler, TimersFollowVirtualTime) {
    VirtualScheduler scheduler;
    std::vector<std::string> fired;
    // now().count() reads in milliseconds, as the expected timeout@30000 shows.
    scheduler.after(30s, [&] { fired.push_back("timeout@" + std::to_string(scheduler.now().count())); });
    scheduler.after(50ms, [&] {
        fired.push_back("paste@" + std::to_string(scheduler.now().count()));
        scheduler.post([&] { fired.push_back("posted-by-paste"); });
    });
    // Equal due times keep their start order.
    scheduler.after(200ms, [&] { fired.push_back("restore-a"); });
    scheduler.after(200ms, [&] { fired.push_back("restore-b"); });

    // 49 ms is one short of the first due time; the next 1 ms brings the clock to 50 ms, which
    // runs the paste timer and, before advance returns, the post it made.
    scheduler.advance(49ms);
    EXPECT_TRUE(fired.empty());
    scheduler.advance(1ms);
    EXPECT_EQ(fired, (std::vector<std::string>{"paste@50", "posted-by-paste"}));
    // 50 + 29800 = 29850 ms: both 200 ms timers have fired, in start order, but the 30 s timeout
    // has not; 150 ms more reaches exactly 30000.
    scheduler.advance(29800ms);
    EXPECT_EQ(fired.size(), 4u);
    EXPECT_EQ(fired[2], "restore-a");
    EXPECT_EQ(fired[3], "restore-b");
    scheduler.advance(150ms);
    EXPECT_EQ(fired.back(), "timeout@30000");
    EXPECT_EQ(scheduler.now(), 30000ms);
}

TEST(VirtualScheduler, RepeatingTimersAndCancellation) {
    VirtualScheduler scheduler;
    int polls = 0;
    // The clock reaches 8.6 s before the cancel, so polls fall at 1.5, 3, 4.5, 6 and 7.5 s: five,
    // with the next due at 9 s.
    const auto poll = scheduler.every(1500ms, [&] { ++polls; });
    int hides = 0;
    ReplacingTimer autoHide(scheduler);
    autoHide.start(10s, [&] { ++hides; });
    scheduler.advance(4s);
    // The restart at 4 s sets a due time of 14 s and drops the run due at 10 s, so the later
    // advance fires only this one and hides ends at 10, not 11.
    autoHide.start(10s, [&] { hides += 10; }); // replaces the first run
    scheduler.advance(4600ms);
    EXPECT_EQ(polls, 5);
    scheduler.cancel(poll);
    scheduler.advance(10s);
    EXPECT_EQ(polls, 5);
    EXPECT_EQ(hides, 10);
    EXPECT_FALSE(autoHide.isActive());
    // With the poll cancelled and the one-shot fired, no timer is left.
    EXPECT_EQ(scheduler.pendingTimers(), 0u);
}

TEST(VirtualScheduler, ASuspendMovesOnlyTheClockThatIncludesSleep) {
    VirtualScheduler scheduler;
    std::vector<Scheduler::Duration> fired;
    scheduler.after(10s, [&] { fired.push_back(scheduler.now()); });
    scheduler.every(4s, [&] { fired.push_back(scheduler.now()); });
    scheduler.advance(3s);
    // The hour moves only nowIncludingSleep; now() stays at 3 s, so nothing fires although the
    // hour is far past every due time.
    scheduler.suspend(1h);
    EXPECT_TRUE(fired.empty());
    EXPECT_EQ(scheduler.now(), 3s);
    EXPECT_EQ(scheduler.nowIncludingSleep(), 3s + 1h);
    // The timers go on counting from where they stood when the computer went to sleep.
    scheduler.advance(7s);
    // From 3 s, 7 s more reaches 10 s: the 4 s repeat fires at 4 and 8 s and the 10 s one-shot at
    // 10 s, as if the hour had not passed.
    EXPECT_EQ(fired, (std::vector<Scheduler::Duration>{4s, 8s, 10s}));
    EXPECT_EQ(scheduler.nowIncludingSleep(), 10s + 1h);
}

TEST(QtScheduler, BothClocksRunTogetherWhileAwake) {
    QtScheduler scheduler;
    const auto awake0 = scheduler.now(), withSleep0 = scheduler.nowIncludingSleep();
    // The computer stays awake during this sleep, so both clocks must move by at least 200 ms.
    std::this_thread::sleep_for(200ms);
    const auto awake = scheduler.now() - awake0, withSleep = scheduler.nowIncludingSleep() - withSleep0;
    EXPECT_GE(awake, 200ms);
    EXPECT_GE(withSleep, 200ms);
    // Read a moment apart, so only nearly equal.
    EXPECT_LE(std::chrono::abs(withSleep - awake), 50ms);
}

TEST(QtScheduler, PostsFromOtherThreadsArriveInOrderOnTheMainThread) {
    QtScheduler scheduler;
    std::vector<int> seen;
    const auto mainThread = std::this_thread::get_id();
    bool allOnMain = true;
    // The worker is joined before the event loop runs, so all 100 posts are queued before any
    // runs; i is captured by value because the loop variable is gone by then.
    std::thread worker([&] {
        for (int i = 0; i < 100; ++i)
            scheduler.post([&, i] {
                allOnMain = allOnMain && std::this_thread::get_id() == mainThread;
                seen.push_back(i);
            });
    });
    worker.join();
    bool fired = false;
    scheduler.after(5ms, [&] { fired = true; });
    // Cancelled before the loop runs, this timer must never fire, although it falls due before the
    // 5 ms one.
    const auto cancelled = scheduler.after(1ms, [&] { ADD_FAILURE() << "cancelled timer ran"; });
    scheduler.cancel(cancelled);
    QElapsedTimer clock;
    clock.start();
    // The loop is spun by hand, 10 ms a round for at most 5 s, until both the posts and the 5 ms
    // timer have run.
    while ((!fired || seen.size() < 100) && clock.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_EQ(seen.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(seen[i], i);
    EXPECT_TRUE(allOnMain);
    EXPECT_TRUE(fired);
}
