/*
 * Tests the tray controller against a FakeAppShell. They check the order, titles, shortcuts and
 * visibility of the menu entries, and how every setter (state, enabled, permissions, hotkey,
 * credits, stats) redraws the icon colour, tooltip and menu. They check that the idle icon follows
 * a colour told by a FakeTrayAppearance, and that commands only call their callbacks, except quit,
 * which ends the shell. Icon checks rasterise the pixmap and count pixels with filledWith, or rank
 * pixel contrast with the TrayIconTesting helpers. Locale checks rerun this executable in one
 * child process per locale.
 */
#include "Quillsong/interface/StatusBarController.h"

#include "Platform/SystemLog.h"
#include "Platform/TrayAppearance.h"
#include "Support/FakeAppShell.h"
#include "Support/LocaleChild.h"
#include "TrayIconTestHelpers.h"

#include <QAction>
#include <QGuiApplication>
#include <QImage>
#include <QMenu>
#include <QSystemTrayIcon>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace {

// Fills the icon is expected to take, as the cases below use them: Red while recording, Orange
// while transcribing, Yellow whenever a permission or the hotkey is missing.
const QColor Red(0xFF, 0x3B, 0x30);
const QColor Orange(0xFF, 0x95, 0x00);
const QColor Yellow(0xFF, 0xCC, 0x00);
// Where the tray does not tell its colours, the idle § is white in a dark outline.
const QColor Idle(0xFF, 0xFF, 0xFF);
// Takes the colour by value and returns a copy with alpha 0.26, the disabled look; since that
// alpha is rounded to 8 bits, the checks below allow one step of alpha either way.
QColor faded(QColor colour) {
    colour.setAlphaF(0.26f);
    return colour;
}
// The disabled fill used when no tray tells its colour.
const QColor Tertiary = faded(Idle);

// A tray that tells the colour it wants, or nothing.
class FakeTrayAppearance final : public TrayAppearance {
public:
    // An empty optional means the tray tells nothing; the controller then falls back to the
    // outlined Idle look, as the last test shows.
    std::optional<QColor> foreground() const override { return told; }
    // Keeps the controller's handler; the test later expects it emptied once the controller is
    // destroyed.
    void setOnChange(std::function<void()> handler) override { onChange = std::move(handler); }
    // Stores the colour before firing the handler, so a controller that reads foreground() inside
    // the handler sees the new value and redraws at once.
    void tell(std::optional<QColor> colour) {
        told = colour;
        if (onChange)
            onChange();
    }
    // Public so a test can set a colour before the controller exists and check the handler
    // afterwards.
    std::optional<QColor> told;
    std::function<void()> onChange;
};

// Each test gets a fresh shell and controller built without a tray appearance; shell is declared
// first, so it exists before controller is built from it.
struct StatusBarFixture : ::testing::Test {
    FakeAppShell shell;
    StatusBarController controller{shell};

    // Finds an item by object name anywhere under the menu; the non-fatal expectation reports
    // which name was missing.
    QAction* item(const char* name) {
        auto* action = controller.menu()->findChild<QAction*>(QLatin1String(name));
        EXPECT_NE(action, nullptr) << name;
        return action;
    }
    QString title(const char* name) { return item(name)->text(); }
    bool shown(const char* name) { return item(name)->isVisible(); }

    // Asks the tray icon for a size × size pixmap, 22 by default, as a tray would.
    QPixmap icon(int size = 22) { return controller.trayIcon()->icon().pixmap(QSize(size, size)); }
};

// Whether a solid part of the drawn icon (by default a twentieth of it, a stroke's worth) has the colour,
// translucency included.
bool filledWith(const QPixmap& icon, const QColor& colour, int share = 20) {
    // ARGB32 is a non-premultiplied format, so pixelColor gives straight channel values that can
    // be compared with the expected colour and alpha.
    const QImage image = icon.toImage().convertToFormat(QImage::Format_ARGB32);
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // Translucent pixels lose a little precision on the way through premultiplied alpha.
            if (std::abs(pixel.red() - colour.red()) <= 4 && std::abs(pixel.green() - colour.green()) <= 4 &&
                std::abs(pixel.blue() - colour.blue()) <= 4 && std::abs(pixel.alpha() - colour.alpha()) <= 1)
                ++count;
        }
    // For a 48 × 48 icon and the default share of 20, at least 2304 / 20 = 115 pixels must match;
    // integer division rounds the threshold down.
    return count >= image.width() * image.height() / share;
}

// RGB must match exactly, while alpha may differ by one step because faded alphas are rounded.
void expectSameColour(const QColor& actual, const QColor& expected) {
    EXPECT_EQ(actual.red(), expected.red());
    EXPECT_EQ(actual.green(), expected.green());
    EXPECT_EQ(actual.blue(), expected.blue());
    EXPECT_NEAR(actual.alpha(), expected.alpha(), 1);
}

// Only the dictation count and time saved vary. The fixed fields give known titles: 2.26 shows as
// 2.3, 321 words, 7 prompts.
Backend::StatsDTO statsWith(double dictations, double timeSavedSec) {
    Backend::StatsDTO stats;
    stats.dictations = dictations;
    stats.speedMultiplier = 2.26;
    stats.wordsCaptured = 321; // grouping is checked under set locales below
    stats.rewrites = 7;
    stats.timeSavedSec = timeSavedSec;
    return stats;
}

} // namespace

// Checks the whole menu in one pass: names, separators, titles, visibility, enabled state and
// shortcuts, in the exact order the controller builds them.
TEST_F(StatusBarFixture, TheMenuHasItsEntriesInOrderWithTheirTitlesAndStates) {
    struct Entry {
        const char* name; // empty: an unnamed separator
        QString title;
        bool separator;
        bool enabled;
        bool visible;
        QKeySequence key;
    };
    // The four statistics lines start with empty titles and hidden, as does their separator, until
    // stats arrive. The two permission items start hidden.
    const QList<Entry> expected{
        {"multiplierMenuItem", "", false, false, false, {}},
        {"wordsCapturedMenuItem", "", false, false, false, {}},
        {"promptsMenuItem", "", false, false, false, {}},
        {"timeSavedMenuItem", "", false, false, false, {}},
        {"statsSeparator", "", true, true, false, {}},
        {"creditsMenuItem", "\u25CF \u2014 credits", false, false, true, {}},
        {"buyCoinsMenuItem", "Buy Credits\u2026", false, true, true, {}},
        {"", "", true, true, true, {}},
        {"stateMenuItem", "Quillsong \u2014 Idle", false, false, true, {}},
        {"recentMenuItem", "Recent\u2026", false, true, true, {}},
        {"hintMenuItem", "Hold \u00A7 to dictate", false, false, true, {}},
        {"statisticsMenuItem", "Statistics\u2026", false, true, true, {}},
        {"preferencesMenuItem", "Preferences\u2026", false, true, true, QKeySequence("Ctrl+,")},
        {"enabledMenuItem", "Disable Quillsong", false, true, true, {}},
        {"", "", true, true, true, {}},
        {"accessibilityMenuItem", "Grant Accessibility Permission\u2026", false, true, false, {}},
        {"microphoneMenuItem", "Grant Microphone Permission\u2026", false, true, false, {}},
        {"", "", true, true, true, {}},
        {"signOutMenuItem", "Sign Out", false, true, true, {}},
        {"", "", true, true, true, {}},
        {"quitMenuItem", "Quit Quillsong", false, true, true, QKeySequence("Ctrl+Q")},
    };
    // actions() lists the menu's top-level actions in order, unnamed separators included, so the
    // count must equal the 21 expected rows.
    const QList<QAction*> actions = controller.menu()->actions();
    ASSERT_EQ(actions.size(), expected.size());
    for (qsizetype i = 0; i < actions.size(); ++i) {
        // Failure messages carry the one-based position of the entry.
        SCOPED_TRACE(i + 1);
        const Entry& entry = expected[i];
        QAction* action = actions[i];
        // Unnamed separators compare their empty object name with an empty name.
        EXPECT_EQ(action->objectName(), QLatin1String(entry.name));
        EXPECT_EQ(action->isSeparator(), entry.separator);
        EXPECT_EQ(action->text(), entry.title);
        EXPECT_EQ(action->isVisible(), entry.visible);
        // A hidden QAction always reads as disabled; shown, these items are checked elsewhere.
        if (entry.visible) {
            EXPECT_EQ(action->isEnabled(), entry.enabled);
        }
        // Entries without a shortcut expect an empty QKeySequence.
        EXPECT_EQ(action->shortcut(), entry.key);
    }
    // The tray shows this same menu object as its context menu.
    EXPECT_EQ(controller.trayIcon()->contextMenu(), controller.menu());
}

// Every case writes all five inputs, in the same order, so no case depends on the one before it.
TEST_F(StatusBarFixture, EachWriteRedrawsTheIconAndTheMenu) {
    struct Case {
        const char* what;
        bool needsAccessibility, needsMicrophone, enabled;
        AppState state;
        QColor colour;
        QString tooltip, stateLine, enabledTitle;
        bool hint, accessibilityItem, microphoneItem;
        // An empty reason means the hotkey is available; a non-empty one becomes both the tooltip
        // and the state line.
        QString hotkeyUnavailable = {};
    };
    // Precedence shown by the cases: a missing hotkey or permission turns the icon Yellow and
    // hides the hint, even while disabled. A missing accessibility permission names itself before
    // a missing microphone. Disabled without any attention need gives the faded fill and a
    // Disabled state line, while the tooltip still follows the state.
    const QList<Case> cases{
        {"initial look", false, false, true, AppState::idle, Idle, "Quillsong \u2014 Idle",
         "Quillsong \u2014 Idle", "Disable Quillsong", true, false, false},
        {"recording", false, false, true, AppState::recording, Red, "Quillsong \u2014 Recording\u2026",
         "Quillsong \u2014 Recording\u2026", "Disable Quillsong", true, false, false},
        {"transcribing", false, false, true, AppState::transcribing, Orange,
         "Quillsong \u2014 Transcribing\u2026", "Quillsong \u2014 Transcribing\u2026", "Disable Quillsong",
         true, false, false},
        {"both permissions missing", true, true, true, AppState::idle, Yellow,
         "Quillsong \u2014 Needs Accessibility", "Quillsong \u2014 Accessibility required",
         "Disable Quillsong", false, true, true},
        {"microphone missing", false, true, true, AppState::recording, Yellow,
         "Quillsong \u2014 Needs Microphone", "Quillsong \u2014 Microphone required", "Disable Quillsong",
         false, false, true},
        {"disabled and idle", false, false, false, AppState::idle, Tertiary, "Quillsong \u2014 Idle",
         "Quillsong \u2014 Disabled", "Enable Quillsong", true, false, false},
        // The tooltip follows the state even while dictation is off.
        {"disabled while recording", false, false, false, AppState::recording, Tertiary,
         "Quillsong \u2014 Recording\u2026", "Quillsong \u2014 Disabled", "Enable Quillsong", true, false,
         false},
        {"disabled, accessibility missing", true, false, false, AppState::idle, Yellow,
         "Quillsong \u2014 Needs Accessibility", "Quillsong \u2014 Accessibility required",
         "Enable Quillsong", false, true, false},
        // No permission item for what no permission mends; the reason itself is the title.
        {"no § key", false, false, true, AppState::idle, Yellow,
         "Quillsong \u2014 The keyboard layout has no \u00A7 key",
         "Quillsong \u2014 The keyboard layout has no \u00A7 key", "Disable Quillsong", false, false, false,
         "the keyboard layout has no \u00A7 key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        controller.setNeedsAccessibility(c.needsAccessibility);
        controller.setNeedsMicrophone(c.needsMicrophone);
        controller.setEnabled(c.enabled);
        controller.setState(c.state);
        controller.setHotkeyUnavailable(c.hotkeyUnavailable);

        // The colour is checked twice: as the value the controller reports and as pixels in a
        // 48-pixel rendering.
        expectSameColour(controller.iconColor(), c.colour);
        EXPECT_TRUE(filledWith(icon(48), c.colour));
        EXPECT_EQ(controller.trayIcon()->toolTip(), c.tooltip);
        EXPECT_EQ(title("stateMenuItem"), c.stateLine);
        EXPECT_EQ(title("enabledMenuItem"), c.enabledTitle);
        EXPECT_EQ(shown("hintMenuItem"), c.hint);
        EXPECT_EQ(shown("accessibilityMenuItem"), c.accessibilityItem);
        EXPECT_EQ(shown("microphoneMenuItem"), c.microphoneItem);
        // Each permission item's enabled state is expected to match whether it is shown.
        EXPECT_EQ(item("accessibilityMenuItem")->isEnabled(), c.accessibilityItem);
        EXPECT_EQ(item("microphoneMenuItem")->isEnabled(), c.microphoneItem);
    }
}

// Recording gives a Red fill, so every size must yield a pixmap of exactly that size with some
// pure red in it.
TEST_F(StatusBarFixture, TheIconIsDrawnForTheSizeTheTrayAsksFor) {
    controller.setState(AppState::recording);
    for (int size : {16, 22, 28, 48}) {
        SCOPED_TRACE(size);
        const QPixmap pixmap = icon(size);
        EXPECT_EQ(pixmap.size(), QSize(size, size));
        // The smallest sizes leave room inside the outline for a few pixels of pure fill only.
        EXPECT_TRUE(filledWith(pixmap, Red, 64));
    }
}

// Most panels are dark, some are light. Where the tray does not tell its colours, every look of the § but the
// faded disabled one stands out on either.
TEST_F(StatusBarFixture, WithoutTheTraysColoursTheIconReadsOnBlackAndOnWhitePanels) {
    using namespace TrayIconTesting;
    // Looks are applied one after another on the same controller. The attention look resets the
    // state to idle before asking for accessibility, so it is not mixed with transcribing.
    const QList<std::pair<const char*, std::function<void()>>> looks{
        {"idle", [] {}},
        {"recording", [&] { controller.setState(AppState::recording); }},
        {"transcribing", [&] { controller.setState(AppState::transcribing); }},
        {"attention",
         [&] {
             controller.setState(AppState::idle);
             controller.setNeedsAccessibility(true);
         }},
    };
    for (const auto& [what, set] : looks) {
        set();
        // The icon is flattened onto an opaque panel, and the pixel ranked at the twentieth mark
        // must reach a contrast of 3; at 16 pixels that is the 12th best of 256.
        for (const QColor& panel : {QColor(Qt::black), QColor(Qt::white)}) {
            // The trace names the look and the panel's colour name.
            SCOPED_TRACE(std::string(what) + " on " + panel.name().toStdString());
            for (int size : {16, 22, 32})
                EXPECT_GE(glyphContrast(onBackground(icon(size), panel), panel), 3.0) << size;
        }
    }
}

// A tray that tells its colours gets the idle § in its own foreground, without the outline; recording and the
// other states keep their colours. A change of the tray's colours (or its end) redraws at once.
TEST(StatusBarController, TheIdleIconTakesTheColourTheTrayTells) {
    // A standalone test, because this controller needs a tray appearance that the fixture does not
    // give.
    FakeAppShell shell;
    FakeTrayAppearance tray;
    const QColor light(0xDD, 0xDD, 0xDD); // i3bar's symbols on its black bar
    const QColor dark(0x30, 0x30, 0x30);  // a light panel's
    // Set before construction, so the very first drawing must already use the told colour.
    tray.told = light;
    {
        // Scoped, so the controller is destroyed before the final check on the tray's handler.
        StatusBarController controller(shell, &tray);
        const auto icon = [&] { return controller.trayIcon()->icon().pixmap(QSize(48, 48)); };
        struct Case {
            const char* what;
            std::function<void()> change;
            QColor fill;
            bool outlined;
        };
        // Cases run in sequence and carry state forward: recording has to re-enable after the
        // disabled case, and the later cases build on the states left by earlier ones.
        const QList<Case> cases{
            {"told at the start", [] {}, light, false},
            {"disabled", [&] { controller.setEnabled(false); }, faded(light), false},
            {"recording",
             [&] {
                 controller.setEnabled(true);
                 controller.setState(AppState::recording);
             },
             Red, false},
            {"idle again", [&] { controller.setState(AppState::idle); }, light, false},
            {"the tray's colours change", [&] { tray.tell(dark); }, dark, false},
            {"the tray ends", [&] { tray.tell(std::nullopt); }, Idle, true},
            {"a tray tells again", [&] { tray.tell(light); }, light, false},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            c.change();
            // Checks the reported colour, the drawn pixels and whether the outline is drawn.
            expectSameColour(controller.iconColor(), c.fill);
            EXPECT_TRUE(filledWith(icon(), c.fill));
            EXPECT_EQ(controller.iconOutlined(), c.outlined);
        }
    }
    // The controller stops listening when it goes.
    EXPECT_FALSE(tray.onChange);
}

// Before any provider is set, the item offers to grant the permission.
TEST_F(StatusBarFixture, TheMicrophoneItemOffersAResetOnlyWhenAccessWasDenied) {
    EXPECT_EQ(title("microphoneMenuItem"), "Grant Microphone Permission\u2026");

    // The provider converts the system's answer as the application wires it.
    using Status = MicrophoneAuthorization::Status;
    Status status = Status::Denied;
    int asked = 0;
    // Counts calls so later checks can tell when the controller asks the provider.
    controller.microphoneStatusProvider = [&] {
        ++asked;
        return Permissions::microphonePermission(status);
    };
    // Denied and Restricted lead to the reset title; NotDetermined and Authorized lead to the
    // grant title.
    const QList<std::pair<Status, QString>> cases{
        {Status::Denied, "Reset Microphone Permission & Restart\u2026"},
        {Status::NotDetermined, "Grant Microphone Permission\u2026"},
        {Status::Restricted, "Reset Microphone Permission & Restart\u2026"},
        {Status::Authorized, "Grant Microphone Permission\u2026"},
    };
    for (const auto& [answer, expected] : cases) {
        SCOPED_TRACE(int(answer));
        status = answer;
        // Writing the flag again makes the controller ask the provider for the status just set.
        controller.setNeedsMicrophone(true);
        EXPECT_EQ(title("microphoneMenuItem"), expected);
    }

    // Once the microphone is no longer needed nobody is asked and the hidden item keeps its title.
    status = Status::Denied;
    controller.setNeedsMicrophone(true);
    const int askedBefore = asked;
    // Clearing the need must not call the provider, and the item keeps the last title it was
    // given.
    controller.setNeedsMicrophone(false);
    EXPECT_EQ(asked, askedBefore);
    EXPECT_EQ(title("microphoneMenuItem"), "Reset Microphone Permission & Restart\u2026");
    EXPECT_FALSE(shown("microphoneMenuItem"));

    // Without a provider the request is offered.
    controller.microphoneStatusProvider = nullptr;
    // With a null provider, the grant title is shown again.
    controller.setNeedsMicrophone(true);
    EXPECT_EQ(title("microphoneMenuItem"), "Grant Microphone Permission\u2026");
}

// Every setter redraws even when its value does not change. The first setNeedsMicrophone(true)
// asks once, and each of the four writes after it asks again, so 1 + 4 = 5.
TEST_F(StatusBarFixture, WritingTheSameValueStillRedraws) {
    int asked = 0;
    controller.microphoneStatusProvider = [&] {
        ++asked;
        return MicrophonePermission::undetermined;
    };
    controller.setNeedsMicrophone(true);
    EXPECT_EQ(asked, 1);
    controller.setNeedsMicrophone(true);
    controller.setState(controller.state());
    controller.setEnabled(controller.isEnabled());
    controller.setNeedsAccessibility(controller.needsAccessibility());
    EXPECT_EQ(asked, 5);
}

// Before any setCredits the line has one space after the leading mark; once any value is written
// it has two, and an unknown balance leaves the number empty.
TEST_F(StatusBarFixture, TheCreditsLineStartsWithOneSpaceAndSaysWhenTheBalanceIsUnknown) {
    EXPECT_EQ(title("creditsMenuItem"), "\u25CF \u2014 credits"); // until the first balance arrives
    controller.setCredits(std::nullopt);
    EXPECT_EQ(title("creditsMenuItem"), "\u25CF  \u2014 credits");
    // Zero shows as a number rather than empty, and one still reads as credits.
    controller.setCredits(0);
    EXPECT_EQ(title("creditsMenuItem"), "\u25CF  0 credits");
    controller.setCredits(1);
    EXPECT_EQ(title("creditsMenuItem"), "\u25CF  1 credits");
}

// The four statistics lines and their separator show or hide together, except time saved, which
// also needs at least a minute.
TEST_F(StatusBarFixture, TheStatisticsLinesShowFromTheFirstDictation) {
    const char* const lines[] = {"multiplierMenuItem", "wordsCapturedMenuItem", "promptsMenuItem",
                                 "timeSavedMenuItem", "statsSeparator"};
    auto shownLines = [&] {
        QStringList names;
        for (const char* name : lines)
            if (shown(name))
                names << name;
        return names;
    };

    // No stats, zero dictations and NaN dictations all hide every line, and since nothing was
    // written the multiplier title is still empty.
    controller.setStats(std::nullopt);
    EXPECT_TRUE(shownLines().isEmpty());
    controller.setStats(statsWith(0, 600));
    EXPECT_TRUE(shownLines().isEmpty());
    controller.setStats(statsWith(std::numeric_limits<double>::quiet_NaN(), 600));
    EXPECT_TRUE(shownLines().isEmpty());
    EXPECT_EQ(title("multiplierMenuItem"), "");

    // Three dictations with 59 seconds saved: three lines and the separator show, and 2.26 is
    // rounded to one decimal, 2.3.
    controller.setStats(statsWith(3, 59));
    EXPECT_EQ(shownLines(), QStringList({"multiplierMenuItem", "wordsCapturedMenuItem", "promptsMenuItem",
                                         "statsSeparator"}));
    EXPECT_EQ(title("multiplierMenuItem"), "\u26A1\uFE0E  You're 2.3\u00D7 faster than typing");
    EXPECT_EQ(title("wordsCapturedMenuItem"), "\u270D\uFE0F  We've saved you 321 words");
    EXPECT_EQ(title("promptsMenuItem"), "\u2728  7 prompts optimized");
    for (const char* name : {"multiplierMenuItem", "wordsCapturedMenuItem", "promptsMenuItem"})
        EXPECT_FALSE(item(name)->isEnabled()) << name;                           // information, not commands
    EXPECT_EQ(title("timeSavedMenuItem"), "\u23F1  You've saved 59s vs typing"); // set, though hidden

    // At 60 seconds the time line shows, as minutes and zero-padded seconds.
    controller.setStats(statsWith(3, 60));
    EXPECT_TRUE(shown("timeSavedMenuItem"));
    EXPECT_EQ(title("timeSavedMenuItem"), "\u23F1  You've saved 1m 00s vs typing");

    // Back to no dictations: everything hides, the titles stay.
    controller.setStats(statsWith(0.5, 600));
    EXPECT_TRUE(shownLines().isEmpty());
    EXPECT_EQ(title("timeSavedMenuItem"), "\u23F1  You've saved 1m 00s vs typing");
}

// Each command item is paired with the controller's callback member, held as a pointer to member,
// so a single loop can assign and check them all.
TEST_F(StatusBarFixture, EachCommandRunsItsCallbackAndNothingElse) {
    using Field = StatusBarController::Callback StatusBarController::*;
    const QList<std::pair<const char*, Field>> commands{
        {"buyCoinsMenuItem", &StatusBarController::onBuyCoins},
        {"recentMenuItem", &StatusBarController::onOpenRecent},
        {"statisticsMenuItem", &StatusBarController::onOpenStatistics},
        {"preferencesMenuItem", &StatusBarController::onOpenPreferences},
        {"enabledMenuItem", &StatusBarController::onToggleEnabled},
        {"accessibilityMenuItem", &StatusBarController::onGrantAccessibility},
        {"microphoneMenuItem", &StatusBarController::onGrantMicrophone},
        {"signOutMenuItem", &StatusBarController::onSignOut},
    };
    // Empty callbacks: nothing happens.
    for (const auto& [name, field] : commands)
        item(name)->trigger();

    QStringList ran;
    for (const auto& [name, field] : commands)
        controller.*field = [&ran, name = name] { ran << name; };
    for (const auto& [name, field] : commands) {
        SCOPED_TRACE(name);
        ran.clear();
        item(name)->trigger();
        // Exactly one entry per trigger shows that no command also fires another command's
        // callback.
        EXPECT_EQ(ran, QStringList{name});
    }
    // The commands change nothing themselves.
    EXPECT_TRUE(controller.isEnabled());
    EXPECT_EQ(title("enabledMenuItem"), "Disable Quillsong");
    EXPECT_EQ(shell.terminations, 0);

    ran.clear();
    // Quit goes to the shell's terminate count rather than to any callback.
    item("quitMenuItem")->trigger();
    EXPECT_EQ(shell.terminations, 1);
    EXPECT_TRUE(ran.isEmpty());
}

TEST(StatusBarController, WithoutATrayItKeepsWorkingAndSaysSoOnce) {
    // The test relies on the offscreen platform having no tray, so it stops early if one exists.
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()); // the offscreen platform has none
    // Collects SystemLog lines written while it is alive.
    SystemLog::Capture log;
    FakeAppShell shell;
    StatusBarController controller(shell);
    // Exactly one line is logged, at construction.
    EXPECT_EQ(log.lines(),
              QStringList{"No system tray on this desktop; the Quillsong icon will appear when a "
                          "tray starts"});
    // Kept visible so that a tray that starts later docks it.
    EXPECT_TRUE(controller.trayIcon()->isVisible());
    // Later writes still update the tooltip and add no further log lines.
    controller.setState(AppState::recording);
    EXPECT_EQ(controller.trayIcon()->toolTip(), "Quillsong \u2014 Recording\u2026");
    controller.setEnabled(false);
    EXPECT_EQ(log.lines().size(), 1);
}

// Qt reads the user's locale from the environment once per process, so each locale runs in a child process of
// this executable that runs only this test.
TEST(StatusBarController, NumbersFollowTheUsersLocale) {
    // In a child process started for one locale, childLocale gives that locale; in the parent it
    // is empty.
    if (const QByteArray locale = childLocale(); !locale.isEmpty()) {
        const bool german = locale.startsWith("de");
        FakeAppShell shell;
        StatusBarController controller(shell);
        auto title = [&](const char* name) {
            return controller.menu()->findChild<QAction*>(QLatin1String(name))->text();
        };
        controller.setCredits(1234);
        // German groups thousands with a full stop, English with a comma.
        EXPECT_EQ(title("creditsMenuItem"), german ? "\u25CF  1.234 credits" : "\u25CF  1,234 credits");
        controller.setCredits(12345);
        EXPECT_EQ(title("creditsMenuItem"), german ? "\u25CF  12.345 credits" : "\u25CF  12,345 credits");
        Backend::StatsDTO stats = statsWith(3, 60);
        stats.wordsCaptured = 12345;
        controller.setStats(stats);
        EXPECT_EQ(title("wordsCapturedMenuItem"), german ? "\u270D\uFE0F  We've saved you 12.345 words"
                                                         : "\u270D\uFE0F  We've saved you 12,345 words");
        // The speed keeps its full stop in every locale.
        EXPECT_EQ(title("multiplierMenuItem"), "\u26A1\uFE0E  You're 2.3\u00D7 faster than typing");
        // The child returns here, so it never starts children of its own.
        return;
    }
    // The parent starts one child per locale.
    rerunUnderLocales({"en_US.UTF-8", "de_DE.UTF-8"});
}
