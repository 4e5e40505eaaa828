#include "Quillsong/engine/TextInserter.h"

#include "Platform/SystemLog.h"
#include "Support/FakeKeySynthesizer.h"
#include "Support/FakePasteboard.h"
#include "Support/VirtualScheduler.h"

#include <gtest/gtest.h>
#include <memory>
#include <optional>

using namespace std::chrono_literals;

namespace {

class TextInserterTest : public ::testing::Test {
protected:
    // Moves the virtual clock to t after the start of the test.
    void at(Scheduler::Duration t) { scheduler.advance(t - scheduler.now()); }

    FakePasteboard pasteboard;
    FakeKeySynthesizer keys;
    VirtualScheduler scheduler;
    TextInserter inserter{pasteboard, keys, scheduler};
};

const Pasteboard::Item richItem{{"text/plain", "user's text"}, {"text/rtf", "{\\rtf1 user's text}"}};

TEST_F(TextInserterTest, EmptyTextTouchesNothing) {
    pasteboard.contents = {richItem};
    inserter.insert(QString());
    scheduler.advance(5s);
    EXPECT_TRUE(pasteboard.operations.isEmpty());
    EXPECT_TRUE(keys.events.isEmpty());
    EXPECT_EQ(scheduler.pendingTimers(), 0u);
}

// The whole road of one paste: saved and replaced at once, the chord 0.05 s later, the target reads the text,
// the user's clipboard (here empty) is back 0.2 s after the chord.
TEST_F(TextInserterTest, PastesAndEmptiesAnEmptyClipboardAgain) {
    inserter.insert(QStringLiteral("hello"));
    EXPECT_EQ(pasteboard.operations, QStringList({"snapshot", "setText hello"}));
    at(49ms);
    EXPECT_TRUE(keys.events.isEmpty());
    at(50ms);
    EXPECT_EQ(keys.events, QStringList{"paste"});
    at(60ms);
    EXPECT_EQ(pasteboard.fetchText(), QStringLiteral("hello"));
    at(249ms);
    EXPECT_EQ(pasteboard.text(), QStringLiteral("hello"));
    at(250ms);
    EXPECT_EQ(pasteboard.operations.last(), QStringLiteral("write 0"));
    EXPECT_TRUE(pasteboard.contents.isEmpty());
    scheduler.advance(5s);
    EXPECT_EQ(pasteboard.operations.size(), 3);
    EXPECT_EQ(scheduler.pendingTimers(), 0u);
}

TEST_F(TextInserterTest, RestoresEveryFormatOfEveryItemAndDropsEmptyOnes) {
    const Pasteboard::Item emptyFormats{{"text/plain", ""}, {"application/x-nothing", ""}};
    const Pasteboard::Item withOneEmpty{{"image/png", QByteArray("\x89PNG\0\1\2", 7)}, {"text/uri-list", ""}};
    pasteboard.contents = {richItem, emptyFormats, withOneEmpty};
    inserter.insert(QStringLiteral("dictated"));
    at(60ms);
    pasteboard.fetchText();
    at(250ms);
    const Pasteboard::Item pngOnly{{"image/png", QByteArray("\x89PNG\0\1\2", 7)}};
    EXPECT_EQ(pasteboard.contents, Pasteboard::Contents({richItem, pngOnly}));
}

// The X11 clipboard hands the text over only when the target asks for it: the restore waits for that read
// (plus a grace), never comes before 0.2 s after the chord, and gives up waiting 2 s after the chord. Reads
// before the chord are a clipboard manager's and do not count.
TEST_F(TextInserterTest, RestoreWaitsForTheTargetToReadTheText) {
    struct Case {
        const char* name;
        std::vector<Scheduler::Duration> readsAt; // since insert; the chord is at 50 ms
        Scheduler::Duration restoredAt;
    };
    const Case cases[] = {
        {"quick reader", {60ms}, 250ms},
        {"read at 220 ms", {220ms}, 270ms},
        {"slow reader", {900ms}, 950ms},
        {"manager only", {10ms}, 2050ms},
        {"manager, then target", {10ms, 400ms}, 450ms},
        {"never read", {}, 2050ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePasteboard board;
        FakeKeySynthesizer synth;
        VirtualScheduler clock;
        board.contents = {richItem};
        TextInserter caseInserter(board, synth, clock);
        caseInserter.insert(QStringLiteral("dictated"));
        Scheduler::Duration restored{-1};
        auto moveTo = [&](Scheduler::Duration t) {
            while (clock.now() < t) {
                clock.advance(1ms);
                if (restored.count() < 0 && board.operations.last().startsWith("write"))
                    restored = clock.now();
            }
        };
        for (Scheduler::Duration read : c.readsAt) {
            moveTo(read);
            EXPECT_EQ(board.fetchText(), QStringLiteral("dictated"));
        }
        moveTo(3s);
        EXPECT_EQ(restored, c.restoredAt);
        EXPECT_EQ(board.contents, Pasteboard::Contents{richItem});
    }
}

// A second dictation arriving while the first is in flight waits for the first restore: the user's clipboard
// is what it saves and what comes back at the end, and each text is on the clipboard at its own chord.
TEST_F(TextInserterTest, SecondPasteWaitsForTheFirstRestore) {
    pasteboard.contents = {richItem};
    inserter.insert(QStringLiteral("one"));
    at(100ms);
    inserter.insert(QStringLiteral("two"));
    EXPECT_EQ(pasteboard.operations, QStringList({"snapshot", "setText one"}));
    EXPECT_EQ(pasteboard.fetchText(), QStringLiteral("one"));
    at(250ms);
    EXPECT_EQ(pasteboard.operations,
              QStringList({"snapshot", "setText one", "write 1", "snapshot", "setText two"}));
    at(300ms);
    EXPECT_EQ(keys.events, QStringList({"paste", "paste"}));
    EXPECT_EQ(pasteboard.fetchText(), QStringLiteral("two"));
    at(500ms);
    EXPECT_EQ(pasteboard.operations.last(), QStringLiteral("write 1"));
    EXPECT_EQ(pasteboard.contents, Pasteboard::Contents{richItem});
}

// A timer of a paste that has ended finds nothing to do during the next one: the second paste's clipboard
// stays until its own target has read it (plus the grace), whichever of the first paste's timers is still
// pending when the second begins.
TEST_F(TextInserterTest, TheTimersOfAFinishedPasteLeaveTheNextAlone) {
    struct Case {
        const char* name;
        Scheduler::Duration firstReadAt, secondInsertAt, secondReadAt; // the first chord is at 50 ms
    };
    const Case cases[] = {
        // Restored at 250 ms; its 2 s limit would end the second paste at 2050 ms.
        {"limit of a paste restored early", 60ms, 1900ms, 2200ms},
        // Ended by its limit at 2050 ms; the grace of its late read would end the second paste at 2080 ms.
        {"grace of a paste ended by its limit", 2030ms, 100ms, 2400ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePasteboard board;
        FakeKeySynthesizer synth;
        VirtualScheduler clock;
        board.contents = {richItem};
        TextInserter caseInserter(board, synth, clock);
        auto moveTo = [&](Scheduler::Duration t) { clock.advance(t - clock.now()); };
        caseInserter.insert(QStringLiteral("one"));
        if (c.firstReadAt < c.secondInsertAt) {
            moveTo(c.firstReadAt);
            EXPECT_EQ(board.fetchText(), QStringLiteral("one"));
            moveTo(c.secondInsertAt);
            caseInserter.insert(QStringLiteral("two"));
        } else {
            moveTo(c.secondInsertAt);
            caseInserter.insert(QStringLiteral("two"));
            moveTo(c.firstReadAt);
            EXPECT_EQ(board.fetchText(), QStringLiteral("one"));
        }
        moveTo(c.secondReadAt - 1ms);
        EXPECT_EQ(board.operations.last(), QStringLiteral("setText two"));
        EXPECT_EQ(synth.events, QStringList({"paste", "paste"}));
        moveTo(c.secondReadAt);
        EXPECT_EQ(board.fetchText(), QStringLiteral("two"));
        moveTo(c.secondReadAt + 50ms);
        EXPECT_EQ(board.operations.filter("write").size(), 2);
        EXPECT_EQ(board.contents, Pasteboard::Contents{richItem});
    }
}

// Each paste tells when its chord goes out and to which window: a paste queued behind another goes to the
// window that has the focus once the first is over, not the one focused when it was handed in.
TEST_F(TextInserterTest, EachPasteReportsTheWindowItsChordWentTo) {
    QStringList reports;
    auto report = [&](const QString& text) {
        return [&reports, text](quint64 window) { reports << text + " in " + QString::number(window); };
    };
    keys.focus = 1;
    inserter.insert(QStringLiteral("one"), report("one"));
    at(20ms);
    inserter.insert(QStringLiteral("two"), report("two"));
    at(49ms);
    EXPECT_TRUE(reports.isEmpty());
    at(50ms);
    EXPECT_EQ(reports, QStringList{"one in 1"});
    pasteboard.fetchText();
    keys.focus = 2; // the user moves on before the second paste goes out
    at(299ms);
    EXPECT_EQ(reports, QStringList{"one in 1"});
    at(300ms);
    EXPECT_EQ(keys.events, QStringList({"paste", "paste"}));
    EXPECT_EQ(reports, QStringList({"one in 1", "two in 2"}));
}

// What the user copies while the paste is in flight stays on the clipboard: the saved contents come back only
// over the dictated text.
TEST_F(TextInserterTest, ACopyMadeDuringThePasteIsKept) {
    struct Case {
        const char* name;
        std::optional<Scheduler::Duration> readAt;
    };
    const Case cases[] = {{"target never reads", std::nullopt}, {"target read at 60 ms", 60ms}};
    const Pasteboard::Item userNew{{"text/plain", "USER-NEW"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePasteboard board;
        FakeKeySynthesizer synth;
        VirtualScheduler clock;
        TextInserter caseInserter(board, synth, clock);
        board.contents = {Pasteboard::Item{{"text/plain", "USER-OLD"}}};
        SystemLog::Capture log;
        caseInserter.insert(QStringLiteral("dictated"));
        if (c.readAt) {
            clock.advance(*c.readAt);
            EXPECT_EQ(board.fetchText(), QStringLiteral("dictated"));
        }
        clock.advance(100ms - clock.now()); // a tenth of a second after the start
        board.copyFromAnotherApplication({userNew});
        clock.advance(3500ms - clock.now());
        EXPECT_EQ(board.contents, Pasteboard::Contents{userNew});
        EXPECT_EQ(board.operations, QStringList({"snapshot", "setText dictated"}));
        EXPECT_EQ(log.lines(), QStringList{"clipboard not restored: it changed after the paste"});
        bool idle = false;
        caseInserter.whenIdle([&] { idle = true; });
        EXPECT_TRUE(idle);
    }
}

// A quit at any moment of a paste leaves the user's clipboard behind, not the dictation: the pending restore
// runs at once, and nothing of the paste or of what waited behind it happens afterwards.
TEST(TextInserterQuit, PutsTheUsersClipboardBackAtOnce) {
    struct Case {
        const char* name;
        Scheduler::Duration quitAt;
        std::optional<Scheduler::Duration> readAt;
        bool userCopies; // the user copies something at 100 ms
        QStringList chords;
    };
    const Pasteboard::Item userNew{{"text/plain", "USER-NEW"}};
    const Case cases[] = {
        {"before the chord", 20ms, std::nullopt, false, {}},
        {"target reads after the quit", 1s, std::nullopt, false, {"paste"}},
        {"target has read, restore due", 100ms, 60ms, false, {"paste"}},
        {"the user copied meanwhile", 1s, std::nullopt, true, {"paste"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePasteboard board;
        FakeKeySynthesizer synth;
        VirtualScheduler clock;
        TextInserter inserter(board, synth, clock);
        board.contents = {richItem};
        inserter.insert(QStringLiteral("dictated"));
        inserter.insert(QStringLiteral("queued behind it"));
        bool idle = false;
        inserter.whenIdle([&] { idle = true; });
        if (c.readAt) {
            clock.advance(*c.readAt);
            EXPECT_EQ(board.fetchText(), QStringLiteral("dictated"));
        }
        if (c.userCopies) {
            clock.advance(100ms - clock.now());
            board.copyFromAnotherApplication({userNew});
        }
        clock.advance(c.quitAt - clock.now());
        inserter.finishNow();
        EXPECT_EQ(board.contents, Pasteboard::Contents{c.userCopies ? userNew : richItem});
        const QStringList operations = board.operations;
        clock.advance(5s);
        EXPECT_EQ(board.operations, operations);
        EXPECT_EQ(synth.events, c.chords);
        EXPECT_FALSE(idle);
        EXPECT_EQ(clock.pendingTimers(), 0u);
    }

    // Nothing in flight: nothing to undo; and a result that arrives while the program ends is not pasted.
    FakePasteboard board;
    FakeKeySynthesizer synth;
    VirtualScheduler clock;
    TextInserter inserter(board, synth, clock);
    inserter.finishNow();
    inserter.insert(QStringLiteral("arrived while ending"));
    clock.advance(5s);
    EXPECT_TRUE(board.operations.isEmpty());
    EXPECT_TRUE(synth.events.isEmpty());
}

// The owner going away drops the paste in flight: its delayed steps find nothing to do.
TEST(TextInserterOwner, DestroyedMidPasteLeavesEverythingAlone) {
    FakePasteboard board;
    FakeKeySynthesizer synth;
    VirtualScheduler clock;
    auto owned = std::make_unique<TextInserter>(board, synth, clock);
    owned->insert(QStringLiteral("dictated"));
    owned.reset();
    clock.advance(5s);
    EXPECT_TRUE(synth.events.isEmpty());
    EXPECT_EQ(board.operations, QStringList({"snapshot", "setText dictated"}));

    owned = std::make_unique<TextInserter>(board, synth, clock);
    owned->insert(QStringLiteral("again"));
    clock.advance(60ms);
    board.fetchText();
    owned.reset();
    clock.advance(5s);
    EXPECT_EQ(synth.events, QStringList{"paste"});
    EXPECT_EQ(board.operations.last(), QStringLiteral("setText again"));
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

// Keystrokes that follow a paste wait until every paste in flight has been restored.
TEST_F(TextInserterTest, IdleWaitersRunAfterTheLastRestoreInOrder) {
    QStringList order;
    inserter.whenIdle([&] { order.append("idle at once"); });
    EXPECT_EQ(order, QStringList{"idle at once"});

    inserter.insert(QStringLiteral("one"));
    inserter.whenIdle([&] { keys.typeText(QStringLiteral("after")); });
    inserter.insert(QStringLiteral("two"));
    inserter.whenIdle([&] { order.append("second"); });
    at(60ms);
    pasteboard.fetchText();
    at(250ms);
    EXPECT_EQ(keys.events, QStringList{"paste"});
    at(350ms);
    pasteboard.fetchText();
    at(499ms);
    EXPECT_EQ(keys.events, QStringList({"paste", "paste"}));
    at(500ms);
    EXPECT_EQ(keys.events, QStringList({"paste", "paste", "type after"}));
    EXPECT_EQ(order, QStringList({"idle at once", "second"}));
    EXPECT_EQ(pasteboard.operations.last(), QStringLiteral("write 0"));
}

} // namespace
