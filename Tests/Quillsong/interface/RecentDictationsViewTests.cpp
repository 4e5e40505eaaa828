/*
 * Tests the Recent window through RecentDictationsWindowController over a store, a fake
 * pasteboard, a virtual scheduler and a FakeAppShell. It covers the window's title, sizes and
 * gradient, the empty state, rows newest first with word counts and ages, deletion, the single
 * Copied confirmation, pruning on open, and the activation policy on show and close. The rows
 * helper settles the window and keeps only visible, parented delegates sorted by y, because the
 * list pools its delegates.
 */
#include "Quillsong/interface/CardGradient.h"
#include "Quillsong/interface/RecentDictations.h"
#include "Quillsong/interface/RecentDictationsView.h"
#include "Quillsong/interface/RecentDictationsWindowController.h"
#include "Quillsong/interface/Theme.h"
#include "Quillsong/interface/WindowTestHelpers.h"
#include "Support/FakePasteboard.h"

#include <gtest/gtest.h>

using namespace WindowTesting;
using namespace std::chrono_literals;

namespace {

class RecentWindowTest : public ::testing::Test {
protected:
    QQuickWindow* window() const { return controller.window(); }
    QList<QQuickItem*> rows() {
        settle(window());
        QList<QQuickItem*> found = items(window(), QStringLiteral("row"));
        // Delegates are pooled: only the ones in the list count, top to bottom.
        found.removeIf([](QQuickItem* row) { return !row->isVisible() || !row->parentItem(); });
        // Sorting by y makes index 0 the top row, which holds the newest entry.
        std::sort(found.begin(), found.end(), [](QQuickItem* a, QQuickItem* b) { return a->y() < b->y(); });
        return found;
    }
    QString rowText(QQuickItem* row, const char* name) {
        QQuickItem* child = item(row, QString::fromLatin1(name));
        // A missing child yields "<no name>", which names the child in the failure message.
        return child ? child->property("text").toString() : QStringLiteral("<no %1>").arg(name);
    }
    QString copyTitle(int index) { return rowText(rows().value(index), "copyButton"); }
    bool emptyStateShown() { return item(window(), "emptyState")->isVisible(); }

    VirtualScheduler scheduler;
    FakeAppShell shell;
    FakePasteboard pasteboard;
    // The store and the fakes are declared before the controller, which is built from them.
    RecentDictationsStore store{scheduler};
    RecentDictationsWindowController controller{store, pasteboard, scheduler, shell};
};

TEST_F(RecentWindowTest, TheWindowAndItsEmptyState) {
    EXPECT_EQ(window()->title(), QStringLiteral("Quillsong — Recent"));
    EXPECT_EQ(window()->size(), QSize(460, 420));
    EXPECT_EQ(window()->minimumSize(), QSize(440, 380));
    // The window offers no minimize button.
    EXPECT_FALSE(window()->flags() & Qt::WindowMinimizeButtonHint);
    // Behind everything, pink deepening from the top-left corner to the bottom-right one (not top to bottom).
    auto* background = qobject_cast<CardGradient*>(item(window(), "background"));
    ASSERT_TRUE(background);
    EXPECT_EQ(background->colors(), (QList<QColor>{Theme::pink(), Theme::pinkDeep()}));

    controller.show();
    settle(window());
    // Once shown and settled, the gradient fills the whole window.
    EXPECT_EQ(background->size(), QSizeF(window()->size()));
    // Showing the window switches the shell to the Regular activation policy.
    EXPECT_EQ(shell.activationPolicy(), AppShell::ActivationPolicy::Regular);
    EXPECT_TRUE(window()->isVisible());
    EXPECT_TRUE(emptyStateShown());
    EXPECT_FALSE(item(window(), "list")->isVisible());
    const QList<QQuickItem*> texts = item(window(), "header")->findChildren<QQuickItem*>();
    QStringList header;
    for (QQuickItem* text : texts)
        header << text->property("text").toString();
    // The header's texts in child order: the title, then the note.
    EXPECT_EQ(header, (QStringList{"Your last 7 minutes", "Stays on this computer, never saved."}));
}

TEST_F(RecentWindowTest, RowsNewestFirstWithTheirAgeAndWords) {
    // "hello" is added at 0 s and the second entry at 60 s, so on show their ages read 1 min and 0
    // sec.
    store.add(QStringLiteral("hello"), 1);
    scheduler.advance(60s);
    store.add(QStringLiteral("one two three"), 1);
    controller.show();

    const QList<QQuickItem*> shown = rows();
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(rowText(shown[0], "rowText"), QStringLiteral("one two three"));
    EXPECT_EQ(rowText(shown[0], "rowWords"), QStringLiteral("3 words"));
    EXPECT_EQ(rowText(shown[0], "rowAge"), QStringLiteral("0 sec ago"));
    // The word count has no singular form.
    EXPECT_EQ(rowText(shown[1], "rowWords"), QStringLiteral("1 words"));
    EXPECT_EQ(rowText(shown[1], "rowAge"), QStringLiteral("1 min ago"));
    EXPECT_FALSE(emptyStateShown());

    // The ages keep moving while the window is shown.
    scheduler.advance(125s);
    // 125 s later the top row is 125 s old.
    EXPECT_EQ(rowText(rows()[0], "rowAge"), QStringLiteral("2 min, 5 sec ago"));

    EXPECT_EQ(RecentDictationsView::wordsText(1234), QStringLiteral("1234 words"));
    EXPECT_EQ(RecentDictationsView::elapsedText(59), QStringLiteral("59 sec ago"));
    // 3725 s is 1 h 2 min 5 s; once hours appear, the seconds are dropped.
    EXPECT_EQ(RecentDictationsView::elapsedText(3725), QStringLiteral("1 hr, 2 min ago"));
    // A negative age shows as 0 sec.
    EXPECT_EQ(RecentDictationsView::elapsedText(-3), QStringLiteral("0 sec ago"));
}

TEST_F(RecentWindowTest, DeletingTheLastRowShowsTheEmptyStateAtOnce) {
    store.add(QStringLiteral("only one"), 1);
    controller.show();
    ASSERT_EQ(rows().size(), 1);
    click(item(rows()[0], QStringLiteral("deleteButton")));
    // Deleting the last row empties the store, and the empty state shows without any wait.
    EXPECT_TRUE(store.items().isEmpty());
    EXPECT_TRUE(emptyStateShown());
}

TEST_F(RecentWindowTest, OneCopiedConfirmationForTheWindow) {
    store.add(QStringLiteral("A"), 1);
    store.add(QStringLiteral("B"), 1); // B is the top row
    controller.show();
    const auto copyButton = [&](int index) {
        return item(rows().value(index), QStringLiteral("copyButton"));
    };

    // A is copied at 0 ms and B at 1000 ms. A's reset at 1500 ms finds B's confirmation and leaves
    // it, and B's own reset clears it at 2500 ms.
    click(copyButton(1)); // A
    EXPECT_EQ(pasteboard.text(), QStringLiteral("A"));
    EXPECT_EQ(copyTitle(1), QStringLiteral("Copied"));
    scheduler.advance(1000ms);
    click(copyButton(0)); // B, within 1.5 s
    EXPECT_EQ(pasteboard.text(), QStringLiteral("B"));
    EXPECT_EQ(copyTitle(1), QStringLiteral("Copy"));
    EXPECT_EQ(copyTitle(0), QStringLiteral("Copied"));
    scheduler.advance(500ms); // A's reset comes and finds B's confirmation
    EXPECT_EQ(copyTitle(0), QStringLiteral("Copied"));
    scheduler.advance(999ms);
    EXPECT_EQ(copyTitle(0), QStringLiteral("Copied"));
    scheduler.advance(1ms); // 1.5 s after B's click
    EXPECT_EQ(copyTitle(0), QStringLiteral("Copy"));
}

TEST_F(RecentWindowTest, CopyingOneRowTwiceEndsWithTheFirstReset) {
    store.add(QStringLiteral("A"), 1);
    controller.show();
    QQuickItem* button = item(rows()[0], QStringLiteral("copyButton"));
    click(button);
    scheduler.advance(1000ms);
    click(button);
    EXPECT_EQ(copyTitle(0), QStringLiteral("Copied"));
    // Both clicks are on the same row, so the first click's reset at 1.5 s matches and clears the
    // mark.
    scheduler.advance(500ms); // 1.5 s after the first click: the same id, so it clears
    EXPECT_EQ(copyTitle(0), QStringLiteral("Copy"));
    EXPECT_EQ(pasteboard.operations, (QStringList{"setText A", "setText A"}));
}

TEST_F(RecentWindowTest, OpeningPrunesFirst) {
    scheduler.advance(5s);
    store.add(QStringLiteral("old"), 1);
    // Added at 5 s and now 425 s old. The 30-second prune last ran at 420 s, when the entry was
    // 415 s old.
    scheduler.advance(425s); // expired, but the store's timer has not come round yet
    ASSERT_EQ(store.items().size(), 1);
    controller.show();
    // Showing the window prunes before the rows appear.
    EXPECT_TRUE(store.items().isEmpty());
    EXPECT_TRUE(emptyStateShown());
}

TEST_F(RecentWindowTest, ClosingHandsThePolicyBackOnceNothingIsVisible) {
    controller.show();
    window()->close();
    EXPECT_FALSE(window()->isVisible());
    // Lets the deferred work after the close run, which hands the policy back to Accessory.
    scheduler.runUntilIdle();
    EXPECT_EQ(shell.activationPolicy(), AppShell::ActivationPolicy::Accessory);
    // The same window comes back.
    QQuickWindow* before = window();
    controller.show();
    // Showing again reuses the same window object.
    EXPECT_EQ(window(), before);
    EXPECT_TRUE(window()->isVisible());
}

} // namespace
