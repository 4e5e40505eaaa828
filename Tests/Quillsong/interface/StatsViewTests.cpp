/*
 * Tests how StatsDisplay::from turns optional statistics into display texts. This covers the zero
 * state, the saved-time sentences, the sign of trimmed words, number formats, and values that are
 * not finite or too large. It also checks that StatsView rebuilds on each model delivery, and that
 * the window shows the zero state and then the figures.
 */
#include "Quillsong/interface/StatsModel.h"
#include "Quillsong/interface/StatsView.h"
#include "Quillsong/interface/StatsWindowController.h"
#include "Quillsong/interface/WindowTestHelpers.h"

#include <QQuickItem>
#include <QSignalSpy>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace {

using WindowTesting::item;

const bool usEnglish = WindowTesting::useUsEnglish();

// Statistics with one dictation and every other figure zero; each case changes what it checks.
Backend::StatsDTO oneDictation() {
    Backend::StatsDTO stats;
    stats.dictations = 1;
    return stats;
}

// Each case starts from one dictation, so it is out of the zero state, and changes only the fields
// it tests.
template <class Change> Backend::StatsDTO with(Change change) {
    Backend::StatsDTO stats = oneDictation();
    change(stats);
    return stats;
}

// A missing tile returns a text naming its label, so a failed check says which tile was absent.
QString tileValue(const StatsDisplay& display, const QString& label) {
    for (const StatsDisplay::Tile& tile : display.tiles) {
        if (tile.label == label)
            return tile.value;
    }
    return QStringLiteral("<no tile %1>").arg(label);
}

TEST(StatsDisplay, ZeroStateUntilTheFirstWholeDictation) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(StatsDisplay::from(std::nullopt).zeroState);
    // 0, 0.5, NaN and -1 all leave the display in the zero state, with no tiles and no headline.
    // One whole dictation is needed to leave it.
    for (double dictations : {0.0, 0.5, nan, -1.0}) {
        const StatsDisplay display = StatsDisplay::from(with([&](auto& s) { s.dictations = dictations; }));
        EXPECT_TRUE(display.zeroState) << dictations;
        EXPECT_TRUE(display.tiles.isEmpty());
        EXPECT_TRUE(display.headline.isEmpty());
    }
    EXPECT_FALSE(StatsDisplay::from(oneDictation()).zeroState);
}

TEST(StatsDisplay, TheSentencesAppearAtOneAndFiveMinutesSaved) {
    struct Case {
        double saved;
        bool shortSentence;
        bool longSentence;
    };
    // 59.9 s gives no sentence, 60 s gives the short one, 299 s still only the short one, and 300
    // s gives both.
    for (const Case& c :
         {Case{59.9, false, false}, Case{60, true, false}, Case{299, true, false}, Case{300, true, true}}) {
        const StatsDisplay d = StatsDisplay::from(with([&](auto& s) { s.timeSavedSec = c.saved; }));
        EXPECT_EQ(!d.savedSentence.isEmpty(), c.shortSentence) << c.saved;
        EXPECT_EQ(!d.spokeSentence.isEmpty(), c.longSentence) << c.saved;
    }
    const StatsDisplay d = StatsDisplay::from(with([](auto& s) {
        s.timeSavedSec = 300;
        s.wordsCaptured = 12345;
        s.talkSec = 187;
    }));
    // 300 s formats as "5m 00s" and 187 s as "3m 07s". Words spoken are grouped, as in "12,345".
    EXPECT_EQ(d.savedSentence, QStringLiteral("You've saved 5m 00s vs typing"));
    EXPECT_EQ(d.spokeSentence,
              QStringLiteral("You spoke 12,345 words in 3m 07s → we cleaned them up and typed them "
                             "for you → you saved 5m 00s vs typing."));
}

TEST(StatsDisplay, TrimmedWordsAreNamedByTheirSign) {
    struct Case {
        double trimmed;
        const char* label;
        const char* value;
    };
    // A negative count is shown as "Words added" with its absolute value. 0 and -0.0 both read
    // "Words reduced" "0". The tile is always second of eight.
    for (const Case& c : {Case{-12, "Words added", "12"}, Case{0, "Words reduced", "0"},
                          Case{7, "Words reduced", "7"}, Case{-0.0, "Words reduced", "0"}}) {
        const StatsDisplay d = StatsDisplay::from(with([&](auto& s) { s.wordsTrimmed = c.trimmed; }));
        ASSERT_EQ(d.tiles.size(), 8);
        EXPECT_EQ(d.tiles[1], (StatsDisplay::Tile{QString::fromUtf8(c.label), QString::fromUtf8(c.value)}))
            << c.trimmed;
    }
}

TEST(StatsDisplay, FiguresAndTheirFormats) {
    const StatsDisplay d = StatsDisplay::from(with([](auto& s) {
        s.speedMultiplier = 2.96;
        s.wordsTyped = 12345;
        s.wordsCaptured = 999999.5;
        s.rewrites = 42;
        s.talkSec = 187;
        s.dictations = 1234;
        s.spokenWpm = 142.5;
        s.outputWpm = 88.49;
        s.avgWordsPerDictation = 10.5;
        s.optimizationRate = 0.125;
    }));
    // 2.96 shows with one decimal as "3.0×". 999999.5 rounds up to "1,000,000". 142.5 gives 143,
    // 88.49 gives 88, 10.5 gives 11, and 0.125 gives 13%.
    EXPECT_EQ(d.headline, QStringLiteral("3.0×"));
    EXPECT_EQ(d.wordsCaptured, QStringLiteral("1,000,000"));
    EXPECT_EQ(d.rewrites, QStringLiteral("42"));
    const QList<StatsDisplay::Tile> expected = {
        {"Words typed for you", "12,345"}, {"Words reduced", "0"},
        {"Time spent talking", "3m 07s"},  {"Dictations", "1,234"},
        {"Your speaking pace", "143 wpm"}, {"Output pace", "88 wpm"},
        {"Avg words / dictation", "11"},   {"Optimization rate", "13%"},
    };
    EXPECT_EQ(d.tiles, expected);

    EXPECT_EQ(
        tileValue(StatsDisplay::from(with([](auto& s) { s.optimizationRate = 0.5; })), "Optimization rate"),
        "50%");
    // Plain decimal: no grouping even where the locale groups.
    EXPECT_EQ(
        tileValue(StatsDisplay::from(with([](auto& s) { s.spokenWpm = 12345.4; })), "Your speaking pace"),
        "12345 wpm");
    // A multiplier of zero still gives a headline, "0.0×".
    EXPECT_EQ(StatsDisplay::from(oneDictation()).headline, QStringLiteral("0.0×"));
}

TEST(StatsDisplay, ValuesOutsideTheNumbersGiveDefinedTexts) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // NaN, ±infinity and ±1e19, which is beyond the 64-bit integer range of about 9.22e18, all
    // round to "0", and the tiles fall back to "0 wpm" and "0%".
    for (double bad : {nan, inf, -inf, 1e19, -1e19}) {
        EXPECT_EQ(StatsDisplay::plainRounded(bad), QStringLiteral("0")) << bad;
        const StatsDisplay d = StatsDisplay::from(with([&](auto& s) {
            s.spokenWpm = bad;
            s.outputWpm = bad;
            s.optimizationRate = bad;
            s.wordsTrimmed = bad;
            s.speedMultiplier = bad;
            s.timeSavedSec = bad;
        }));
        EXPECT_EQ(tileValue(d, "Your speaking pace"), "0 wpm");
        EXPECT_EQ(tileValue(d, "Optimization rate"), "0%");
        EXPECT_FALSE(d.headline.isEmpty());
    }
    // Halves round away from zero: -2.5 becomes "-3".
    EXPECT_EQ(StatsDisplay::plainRounded(-2.5), QStringLiteral("-3"));
    EXPECT_EQ(StatsDisplay::plainRounded(9223372036854775808.0), QStringLiteral("0")); // 2^63 does not fit
    // A very large multiplier is still formatted with one decimal followed by ×.
    EXPECT_EQ(StatsDisplay::multiplier(1e300).endsWith(QStringLiteral(".0×")), true);
}

// Each setStats emits changed once. The first tile, words typed, reads "5", and a null delivery
// returns the view to the zero state.
TEST(StatsView, FollowsEveryDelivery) {
    StatsModel model;
    StatsView view(model);
    QSignalSpy changed(&view, &StatsView::changed);
    EXPECT_TRUE(view.zeroState());

    model.setStats(with([](auto& s) { s.wordsTyped = 5; }));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_FALSE(view.zeroState());
    EXPECT_EQ(view.tiles().value(0).toMap().value("value").toString(), QStringLiteral("5"));

    model.setStats(std::nullopt); // a failed query
    EXPECT_TRUE(view.zeroState());
}

// --- The window, offscreen --------------------------------------------------------------------------------

TEST(StatsWindow, ShowsTheZeroStateThenTheFiguresInPlace) {
    StatsModel model;
    VirtualScheduler scheduler;
    FakeAppShell shell;
    // Building the controller creates the window but does not show it.
    StatsWindowController controller(model, {scheduler, shell});
    QQuickWindow* window = controller.window();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->title(), QStringLiteral("Quillsong — Statistics"));
    EXPECT_EQ(window->size(), QSize(600, 500));
    EXPECT_EQ(window->minimumSize(), QSize(560, 460));
    EXPECT_FALSE(window->flags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(window->isVisible()); // building does not show it

    // The zero state and the content live in the same window; a delivery swaps which one is
    // visible.
    ASSERT_TRUE(item(window, "zeroState"));
    EXPECT_TRUE(item(window, "zeroState")->isVisible());
    EXPECT_FALSE(item(window, "content")->isVisible());

    model.setStats(with([](auto& s) {
        s.speedMultiplier = 2.96;
        // 59.9 s is under a minute, so the saved sentence stays hidden while all eight tiles show.
        s.timeSavedSec = 59.9;
    }));
    EXPECT_FALSE(item(window, "zeroState")->isVisible());
    EXPECT_TRUE(item(window, "content")->isVisible());
    EXPECT_EQ(item(window, "headline")->property("text").toString(), QStringLiteral("3.0×"));
    EXPECT_FALSE(item(window, "savedSentence")->isVisible());
    EXPECT_EQ(WindowTesting::items(window, QStringLiteral("tile")).size(), 8);
}

} // namespace
