#include "Quillsong/interface/StatusBarController.h"

#include "Platform/SystemLog.h"
#include "Support/FakeAppShell.h"

#include <QAction>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QMenu>
#include <QPalette>
#include <QProcess>
#include <QSystemTrayIcon>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace {

const QColor Red(0xFF, 0x3B, 0x30);
const QColor Orange(0xFF, 0x95, 0x00);
const QColor Yellow(0xFF, 0xCC, 0x00);
QColor label() {
    return QGuiApplication::palette().color(QPalette::WindowText);
}
QColor tertiary() {
    QColor colour = label();
    colour.setAlphaF(0.26f);
    return colour;
}

struct StatusBarFixture : ::testing::Test {
    FakeAppShell shell;
    StatusBarController controller{shell};

    QAction* item(const char* name) {
        auto* action = controller.menu()->findChild<QAction*>(QLatin1String(name));
        EXPECT_NE(action, nullptr) << name;
        return action;
    }
    QString title(const char* name) { return item(name)->text(); }
    bool shown(const char* name) { return item(name)->isVisible(); }

    // The colour of the most opaque pixel of the icon as the tray would draw it.
    QColor drawnColour(int size = 22) {
        const QImage image = controller.trayIcon()
                                 ->icon()
                                 .pixmap(QSize(size, size))
                                 .toImage()
                                 .convertToFormat(QImage::Format_ARGB32);
        QColor best(Qt::transparent);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelColor(x, y).alpha() > best.alpha())
                    best = image.pixelColor(x, y);
        return best;
    }
};

void expectSameColour(const QColor& actual, const QColor& expected) {
    EXPECT_EQ(actual.red(), expected.red());
    EXPECT_EQ(actual.green(), expected.green());
    EXPECT_EQ(actual.blue(), expected.blue());
    EXPECT_NEAR(actual.alpha(), expected.alpha(), 1);
}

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

TEST_F(StatusBarFixture, TheMenuHasItsEntriesInOrderWithTheirTitlesAndStates) {
    struct Entry {
        const char* name; // empty: an unnamed separator
        QString title;
        bool separator;
        bool enabled;
        bool visible;
        QKeySequence key;
    };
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
    const QList<QAction*> actions = controller.menu()->actions();
    ASSERT_EQ(actions.size(), expected.size());
    for (qsizetype i = 0; i < actions.size(); ++i) {
        SCOPED_TRACE(i + 1);
        const Entry& entry = expected[i];
        QAction* action = actions[i];
        EXPECT_EQ(action->objectName(), QLatin1String(entry.name));
        EXPECT_EQ(action->isSeparator(), entry.separator);
        EXPECT_EQ(action->text(), entry.title);
        EXPECT_EQ(action->isVisible(), entry.visible);
        // A hidden QAction always reads as disabled; shown, these items are checked elsewhere.
        if (entry.visible) {
            EXPECT_EQ(action->isEnabled(), entry.enabled);
        }
        EXPECT_EQ(action->shortcut(), entry.key);
    }
    EXPECT_EQ(controller.trayIcon()->contextMenu(), controller.menu());
}

TEST_F(StatusBarFixture, EachWriteRedrawsTheIconAndTheMenu) {
    struct Case {
        const char* what;
        bool needsAccessibility, needsMicrophone, enabled;
        AppState state;
        QColor colour;
        QString tooltip, stateLine, enabledTitle;
        bool hint, accessibilityItem, microphoneItem;
    };
    const QList<Case> cases{
        {"initial look", false, false, true, AppState::idle, label(), "Quillsong \u2014 Idle",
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
        {"disabled and idle", false, false, false, AppState::idle, tertiary(), "Quillsong \u2014 Idle",
         "Quillsong \u2014 Disabled", "Enable Quillsong", true, false, false},
        // The tooltip follows the state even while dictation is off.
        {"disabled while recording", false, false, false, AppState::recording, tertiary(),
         "Quillsong \u2014 Recording\u2026", "Quillsong \u2014 Disabled", "Enable Quillsong", true, false,
         false},
        {"disabled, accessibility missing", true, false, false, AppState::idle, Yellow,
         "Quillsong \u2014 Needs Accessibility", "Quillsong \u2014 Accessibility required",
         "Enable Quillsong", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        controller.setNeedsAccessibility(c.needsAccessibility);
        controller.setNeedsMicrophone(c.needsMicrophone);
        controller.setEnabled(c.enabled);
        controller.setState(c.state);

        expectSameColour(controller.iconColor(), c.colour);
        expectSameColour(drawnColour(), c.colour);
        EXPECT_EQ(controller.trayIcon()->toolTip(), c.tooltip);
        EXPECT_EQ(title("stateMenuItem"), c.stateLine);
        EXPECT_EQ(title("enabledMenuItem"), c.enabledTitle);
        EXPECT_EQ(shown("hintMenuItem"), c.hint);
        EXPECT_EQ(shown("accessibilityMenuItem"), c.accessibilityItem);
        EXPECT_EQ(shown("microphoneMenuItem"), c.microphoneItem);
        EXPECT_EQ(item("accessibilityMenuItem")->isEnabled(), c.accessibilityItem);
        EXPECT_EQ(item("microphoneMenuItem")->isEnabled(), c.microphoneItem);
    }
}

TEST_F(StatusBarFixture, TheIconIsDrawnForTheSizeTheTrayAsksFor) {
    controller.setState(AppState::recording);
    for (int size : {16, 22, 28, 48}) {
        SCOPED_TRACE(size);
        const QPixmap pixmap = controller.trayIcon()->icon().pixmap(QSize(size, size));
        EXPECT_EQ(pixmap.size(), QSize(size, size));
        expectSameColour(drawnColour(size), Red);
    }
}

TEST_F(StatusBarFixture, TheMicrophoneItemOffersAResetOnlyWhenAccessWasDenied) {
    EXPECT_EQ(title("microphoneMenuItem"), "Grant Microphone Permission\u2026");

    // The provider converts the system's answer as the application wires it.
    using Status = MicrophoneAuthorization::Status;
    Status status = Status::Denied;
    int asked = 0;
    controller.microphoneStatusProvider = [&] {
        ++asked;
        return Permissions::microphonePermission(status);
    };
    const QList<std::pair<Status, QString>> cases{
        {Status::Denied, "Reset Microphone Permission & Restart\u2026"},
        {Status::NotDetermined, "Grant Microphone Permission\u2026"},
        {Status::Restricted, "Reset Microphone Permission & Restart\u2026"},
        {Status::Authorized, "Grant Microphone Permission\u2026"},
    };
    for (const auto& [answer, expected] : cases) {
        SCOPED_TRACE(int(answer));
        status = answer;
        controller.setNeedsMicrophone(true);
        EXPECT_EQ(title("microphoneMenuItem"), expected);
    }

    // Once the microphone is no longer needed nobody is asked and the hidden item keeps its title.
    status = Status::Denied;
    controller.setNeedsMicrophone(true);
    const int askedBefore = asked;
    controller.setNeedsMicrophone(false);
    EXPECT_EQ(asked, askedBefore);
    EXPECT_EQ(title("microphoneMenuItem"), "Reset Microphone Permission & Restart\u2026");
    EXPECT_FALSE(shown("microphoneMenuItem"));

    // Without a provider the request is offered.
    controller.microphoneStatusProvider = nullptr;
    controller.setNeedsMicrophone(true);
    EXPECT_EQ(title("microphoneMenuItem"), "Grant Microphone Permission\u2026");
}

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

TEST_F(StatusBarFixture, TheCreditsLineStartsWithOneSpaceAndSaysWhenTheBalanceIsUnknown) {
    EXPECT_EQ(title("creditsMenuItem"), "\u25CF \u2014 credits"); // until the first balance arrives
    controller.setCredits(std::nullopt);
    EXPECT_EQ(title("creditsMenuItem"), "\u25CF  \u2014 credits");
    controller.setCredits(0);
    EXPECT_EQ(title("creditsMenuItem"), "\u25CF  0 credits");
    controller.setCredits(1);
    EXPECT_EQ(title("creditsMenuItem"), "\u25CF  1 credits");
}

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

    controller.setStats(std::nullopt);
    EXPECT_TRUE(shownLines().isEmpty());
    controller.setStats(statsWith(0, 600));
    EXPECT_TRUE(shownLines().isEmpty());
    controller.setStats(statsWith(std::numeric_limits<double>::quiet_NaN(), 600));
    EXPECT_TRUE(shownLines().isEmpty());
    EXPECT_EQ(title("multiplierMenuItem"), "");

    controller.setStats(statsWith(3, 59));
    EXPECT_EQ(shownLines(), QStringList({"multiplierMenuItem", "wordsCapturedMenuItem", "promptsMenuItem",
                                         "statsSeparator"}));
    EXPECT_EQ(title("multiplierMenuItem"), "\u26A1\uFE0E  You're 2.3\u00D7 faster than typing");
    EXPECT_EQ(title("wordsCapturedMenuItem"), "\u270D\uFE0F  We've saved you 321 words");
    EXPECT_EQ(title("promptsMenuItem"), "\u2728  7 prompts optimized");
    for (const char* name : {"multiplierMenuItem", "wordsCapturedMenuItem", "promptsMenuItem"})
        EXPECT_FALSE(item(name)->isEnabled()) << name;                           // information, not commands
    EXPECT_EQ(title("timeSavedMenuItem"), "\u23F1  You've saved 59s vs typing"); // set, though hidden

    controller.setStats(statsWith(3, 60));
    EXPECT_TRUE(shown("timeSavedMenuItem"));
    EXPECT_EQ(title("timeSavedMenuItem"), "\u23F1  You've saved 1m 00s vs typing");

    // Back to no dictations: everything hides, the titles stay.
    controller.setStats(statsWith(0.5, 600));
    EXPECT_TRUE(shownLines().isEmpty());
    EXPECT_EQ(title("timeSavedMenuItem"), "\u23F1  You've saved 1m 00s vs typing");
}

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
        EXPECT_EQ(ran, QStringList{name});
    }
    // The commands change nothing themselves.
    EXPECT_TRUE(controller.isEnabled());
    EXPECT_EQ(title("enabledMenuItem"), "Disable Quillsong");
    EXPECT_EQ(shell.terminations, 0);

    ran.clear();
    item("quitMenuItem")->trigger();
    EXPECT_EQ(shell.terminations, 1);
    EXPECT_TRUE(ran.isEmpty());
}

TEST(StatusBarController, WithoutATrayItKeepsWorkingAndSaysSoOnce) {
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()); // the offscreen platform has none
    SystemLog::Capture log;
    FakeAppShell shell;
    StatusBarController controller(shell);
    EXPECT_EQ(log.lines(),
              QStringList{"No system tray on this desktop; the Quillsong icon will appear when a "
                          "tray starts"});
    // Kept visible so that a tray that starts later docks it.
    EXPECT_TRUE(controller.trayIcon()->isVisible());
    controller.setState(AppState::recording);
    EXPECT_EQ(controller.trayIcon()->toolTip(), "Quillsong \u2014 Recording\u2026");
    controller.setEnabled(false);
    EXPECT_EQ(log.lines().size(), 1);
}

// Qt reads the user's locale from the environment once per process, so each locale runs in a child process of
// this executable that runs only this test.
TEST(StatusBarController, NumbersFollowTheUsersLocale) {
    const QByteArray childLocale = qgetenv("QUILLSONG_TEST_CHILD_LOCALE");
    if (!childLocale.isEmpty()) {
        const bool german = childLocale.startsWith("de");
        FakeAppShell shell;
        StatusBarController controller(shell);
        auto title = [&](const char* name) {
            return controller.menu()->findChild<QAction*>(QLatin1String(name))->text();
        };
        controller.setCredits(1234);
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
        return;
    }
    for (const char* locale : {"en_US.UTF-8", "de_DE.UTF-8"}) {
        SCOPED_TRACE(locale);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"LC_ALL", "LC_NUMERIC", "LANG"})
            env.insert(QString::fromLatin1(name), QString::fromLatin1(locale));
        env.remove(QStringLiteral("LANGUAGE"));
        env.insert(QStringLiteral("QUILLSONG_TEST_CHILD_LOCALE"), QString::fromLatin1(locale));
        QProcess child;
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=StatusBarController.NumbersFollowTheUsersLocale")});
        ASSERT_TRUE(child.waitForFinished(60000));
        const QByteArray output = child.readAll();
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
    }
}
