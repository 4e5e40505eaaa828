#include "Platform/linux/QtAppShell.h"
#include "Quillsong/backend/AuthWindowController.h"
#include "Quillsong/backend/VocabularyModel.h"
#include "Quillsong/engine/AppDelegate.h"
#include "Quillsong/engine/Settings.h"
#include "Quillsong/interface/QmlViews.h"
#include "Quillsong/interface/RecentDictations.h"
#include "Quillsong/interface/RecentDictationsWindowController.h"
#include "Quillsong/interface/SettingsWindowController.h"
#include "Quillsong/interface/StatsModel.h"
#include "Quillsong/interface/StatsWindowController.h"
#include "Quillsong/interface/WindowTestHelpers.h"
#include "Support/Desktop.h"
#include "Support/FakeAppEnvironment.h"
#include "Support/FullScreenTerminal.h"
#include "Support/ScratchHome.h"
#include "Support/Screenshot.h"

#include <QCursor>
#include <QProcess>
#include <QScopeGuard>
#include <QScreen>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>

using namespace WindowTesting;
using namespace std::chrono_literals;
using Policy = AppShell::ActivationPolicy;

namespace {

const bool locale = useUsEnglish();

// The window commands on the test desktop, with the real application object: real windows, a real window
// manager placing and focusing them.
class WindowCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        QUILLSONG_REQUIRE_DESKTOP();
        shell.setActivationPolicy(Policy::Accessory);
    }
    void TearDown() override {
        for (QWindow* window : QGuiApplication::topLevelWindows())
            window->hide();
    }

    // Where the window's frame sits relative to the centre of its screen's free area, once it is shown.
    static QPoint offCentre(QWindow* window) {
        waitUntil([&] { return window->isExposed() && window->frameMargins() != QMargins(); }, 3000);
        QCoreApplication::processEvents();
        return window->frameGeometry().center() - window->screen()->availableGeometry().center();
    }
    static bool centred(QWindow* window) {
        const QPoint off = offCentre(window);
        return std::abs(off.x()) <= 2 && std::abs(off.y()) <= 2;
    }
    // A property of the window as the X server holds it, as xprop prints it (with the values as numbers when
    // asked).
    static QString xProperty(QWindow* window, const QString& name, bool numbers = true) {
        QStringList arguments{QStringLiteral("-id"), QString::number(window->winId()),
                              QStringLiteral("-notype")};
        if (numbers)
            arguments << QStringLiteral("-f") << name << QStringLiteral("32c") << QStringLiteral(" $0+");
        QProcess xprop;
        xprop.start(QStringLiteral("xprop"), arguments << name);
        xprop.waitForFinished(5000);
        return QString::fromUtf8(xprop.readAllStandardOutput()).trimmed();
    }
    // Whether the window manager is handed the application's icon for the window, at one size at least (a
    // window without an icon of its own gets the toolkit's generic one).
    static bool showsApplicationIcon(QWindow* window) {
        QList<quint32> values;
        for (const QString& value :
             xProperty(window, QStringLiteral("_NET_WM_ICON")).section(' ', 1).split(','))
            values.append(value.trimmed().toUInt());
        for (qsizetype at = 0; at + 2 <= values.size();) {
            const int width = int(values[at]), height = int(values[at + 1]);
            at += 2;
            if (width <= 0 || height <= 0 || at + width * height > values.size())
                return false;
            const QImage expected = QmlViews::applicationIcon()
                                        .pixmap(QSize(width, height))
                                        .toImage()
                                        .convertToFormat(QImage::Format_ARGB32);
            bool same = expected.size() == QSize(width, height);
            for (int pixel = 0; same && pixel < width * height; ++pixel)
                same = values[at + pixel] == expected.pixel(pixel % width, pixel / width);
            if (same)
                return true;
            at += width * height;
        }
        return false;
    }
    // The window of each command, opened by it.
    QList<std::pair<const char*, std::function<QQuickWindow*()>>> commands() {
        return {
            {"Settings",
             [this] {
                 delegate.openPreferences();
                 return delegate.settingsWindowController()->window();
             }},
            {"Statistics",
             [this] {
                 delegate.openStatistics();
                 return delegate.statsWindowController()->window();
             }},
            {"Recent",
             [this] {
                 delegate.openRecent();
                 return delegate.recentWindowController()->window();
             }},
        };
    }

    // Lets the posted close check run.
    void closeAndSettle(QWindow* window) {
        window->close();
        scheduler.runUntilIdle();
    }

    ScopedHome home;
    VirtualScheduler scheduler;
    QtAppShell shell;
    FakeAppParts parts;
    FakePasteboard& pasteboard = parts.pasteboard;
    FakeLoginItemService& loginItems = parts.loginItems;
    FakeBackend backend{scheduler};
    AppDelegate delegate{parts.environment(scheduler, shell, *backend.backend)};
    // The delegate's own models, which its windows show.
    SettingsModel& settings = delegate.settingsModel();
    VocabularyModel& vocab = delegate.vocabulary();
    StatsModel& stats = delegate.statistics();
    RecentDictationsStore& store = delegate.recentDictations();
};

TEST_F(WindowCommandsTest, OpeningTwiceGivesOneWindowCentredAgain) {
    EXPECT_FALSE(delegate.settingsWindowController());
    delegate.openPreferences();
    SettingsWindowController* controller = delegate.settingsWindowController();
    ASSERT_TRUE(controller);
    QQuickWindow* window = controller->window();
    EXPECT_EQ(shell.activationPolicy(), Policy::Regular);
    EXPECT_TRUE(waitUntil([&] { return window->isActive(); }));
    // The first placement is corrected once the window manager has framed the window.
    EXPECT_TRUE(waitUntil([&] {
        const QPoint off = offCentre(window);
        return std::abs(off.x()) <= 2 && std::abs(off.y()) <= 2;
    })) << offCentre(window).x()
        << "," << offCentre(window).y();

    // The user moves it away; the next opening brings the same window back to the centre.
    window->setFramePosition(window->framePosition() + QPoint(150, 90));
    waitUntil([&] { return offCentre(window).x() > 100; }, 2000);
    delegate.openPreferences();
    EXPECT_EQ(delegate.settingsWindowController(), controller);
    EXPECT_EQ(controller->window(), window);
    EXPECT_EQ(QGuiApplication::topLevelWindows().count(window), 1);
    EXPECT_TRUE(waitUntil([&] {
        const QPoint off = offCentre(window);
        return std::abs(off.x()) <= 2 && std::abs(off.y()) <= 2;
    })) << offCentre(window).x()
        << "," << offCentre(window).y();
    EXPECT_EQ(window->size(), QSize(460, 680));
    saveScreenshot(*window, QStringLiteral("settings"));
}

// Closing a window lets go of its native window, and with it of the frame the window manager drew; the next
// opening is centred all the same, frame included.
TEST_F(WindowCommandsTest, EveryOpeningIsCentredAlsoAfterAClose) {
    for (const auto& [name, open] : commands()) {
        SCOPED_TRACE(name);
        QQuickWindow* window = open();
        ASSERT_TRUE(waitUntil([&] { return centred(window); })) << offCentre(window).y();
        closeAndSettle(window);
        EXPECT_EQ(open(), window);
        EXPECT_TRUE(waitUntil([&] { return centred(window); }))
            << offCentre(window).x() << "," << offCentre(window).y();
        closeAndSettle(window);
    }
}

// A window the user moved stays where he put it when another window has covered it and gone again: that
// exposes it anew, but is no opening. So after an opening from closed, and after one more while it is on
// screen.
TEST_F(WindowCommandsTest, AWindowTheUserMovedStaysThereWhenItIsUncovered) {
    for (const bool openedAgain : {false, true}) {
        SCOPED_TRACE(openedAgain);
        delegate.openPreferences();
        QQuickWindow* window = delegate.settingsWindowController()->window();
        ASSERT_TRUE(waitUntil([&] { return centred(window); }));
        if (openedAgain)
            delegate.openPreferences();
        window->setFramePosition(window->framePosition() + QPoint(150, 90));
        ASSERT_TRUE(waitUntil([&] { return offCentre(window).x() > 100; }, 2000));
        ASSERT_TRUE(windowManagerCaughtUp());
        const QPoint moved = xContentPosition(window->winId());

        int exposures = 0;
        struct ExposureCount final : QObject {
            int& count;
            explicit ExposureCount(int& count) : count(count) {}
            bool eventFilter(QObject*, QEvent* event) override {
                count += event->type() == QEvent::Expose;
                return false;
            }
        } counter(exposures);
        window->installEventFilter(&counter);
        exposeAsUncovered(window->winId());
        ASSERT_TRUE(waitUntil([&] { return exposures > 0; }));
        // A move it asked for would be done by now.
        ASSERT_TRUE(windowManagerCaughtUp());
        EXPECT_EQ(xContentPosition(window->winId()), moved);
        closeAndSettle(window);
    }
}

// What the window manager shows in the title bar and offers: the application's icon, and no minimise button
// on a window that cannot be minimised.
TEST_F(WindowCommandsTest, TitleBarsShowTheApplicationIconAndNoMinimise) {
    const auto allowedActions = [](QWindow* window) {
        return xProperty(window, QStringLiteral("_NET_WM_ALLOWED_ACTIONS"), false);
    };
    for (const auto& [name, open] : commands()) {
        SCOPED_TRACE(name);
        QQuickWindow* window = open();
        ASSERT_TRUE(waitUntil([&] { return window->isExposed(); }));
        EXPECT_TRUE(showsApplicationIcon(window))
            << xProperty(window, QStringLiteral("_NET_WM_ICON")).left(60).toStdString();
        EXPECT_TRUE(allowedActions(window).contains(QLatin1String("_NET_WM_ACTION_CLOSE")));
        EXPECT_FALSE(allowedActions(window).contains(QLatin1String("_NET_WM_ACTION_MINIMIZE")))
            << allowedActions(window).toStdString();

        // Opened again after a close, in a new native window.
        closeAndSettle(window);
        open();
        ASSERT_TRUE(waitUntil([&] { return window->isExposed(); }));
        EXPECT_FALSE(allowedActions(window).contains(QLatin1String("_NET_WM_ACTION_MINIMIZE")));
    }
}

TEST_F(WindowCommandsTest, ThePolicyGoesBackWithTheLastWindow) {
    delegate.openPreferences();
    delegate.openStatistics();
    QQuickWindow* settingsWindow = delegate.settingsWindowController()->window();
    QQuickWindow* statsWindow = delegate.statsWindowController()->window();
    ASSERT_TRUE(waitUntil([&] { return settingsWindow->isExposed() && statsWindow->isExposed(); }));
    EXPECT_TRUE(waitUntil([&] { return statsWindow->isActive(); }));

    closeAndSettle(settingsWindow);
    EXPECT_FALSE(settingsWindow->isVisible());
    EXPECT_EQ(shell.activationPolicy(), Policy::Regular);

    closeAndSettle(statsWindow);
    EXPECT_EQ(shell.activationPolicy(), Policy::Accessory);

    // Closed windows are kept: the next opening shows the same one.
    delegate.openStatistics();
    EXPECT_EQ(delegate.statsWindowController()->window(), statsWindow);
    EXPECT_TRUE(statsWindow->isVisible());
    EXPECT_EQ(shell.activationPolicy(), Policy::Regular);
}

TEST_F(WindowCommandsTest, RecentPrunesBeforeItShows) {
    scheduler.advance(5s);
    store.add(QStringLiteral("expired while the window was closed"), 1);
    scheduler.advance(425s);
    delegate.openRecent();
    EXPECT_TRUE(store.items().isEmpty());
    EXPECT_TRUE(delegate.recentWindowController()->window()->isVisible());
    EXPECT_EQ(shell.activationPolicy(), Policy::Regular);
}

// --- What each window looks like (<build>/screenshots)
// ------------------------------------------------------

TEST_F(WindowCommandsTest, Screenshots) {
    delegate.openStatistics();
    QQuickWindow* statsWindow = delegate.statsWindowController()->window();
    ASSERT_TRUE(waitUntil([&] { return statsWindow->isExposed(); }));
    saveScreenshot(*statsWindow, QStringLiteral("statistics-zero"));

    Backend::StatsDTO figures;
    figures.speedMultiplier = 3.27;
    figures.wordsTyped = 12345;
    figures.rewrites = 318;
    figures.timeSavedSec = 7420;
    figures.wordsCaptured = 48210;
    figures.talkSec = 2187;
    figures.dictations = 412;
    figures.spokenWpm = 142.5;
    figures.outputWpm = 121.2;
    figures.avgWordsPerDictation = 117;
    figures.optimizationRate = 0.125;
    figures.wordsTrimmed = -12;
    stats.setStats(figures);
    saveScreenshot(*statsWindow, QStringLiteral("statistics"));
    closeAndSettle(statsWindow);

    delegate.openRecent();
    QQuickWindow* recentWindow = delegate.recentWindowController()->window();
    ASSERT_TRUE(waitUntil([&] { return recentWindow->isExposed(); }));
    saveScreenshot(*recentWindow, QStringLiteral("recent-empty"));
    store.add(
        QStringLiteral("Refactor the parser so that every token keeps its source range, then add a test "
                       "that checks the error message points at the right column."),
        6.2);
    scheduler.advance(65s);
    store.add(QStringLiteral("Thanks, that works."), 1.1);
    scheduler.advance(5s);
    store.add(QStringLiteral("Summarise this thread in three bullet points for the release notes."), 3);
    scheduler.advance(2s);
    delegate.recentWindowController()->view().copy(store.items()[1].id.toString(QUuid::WithoutBraces));
    saveScreenshot(*recentWindow, QStringLiteral("recent"));

    backend.signIn(QStringLiteral("ada@example.com"));
    backend.pushBalance(1234567);
    vocab.setText(QStringLiteral("Claude\nQuillsong\nKubernetes"));
    delegate.openPreferences();
    QQuickWindow* settingsWindow = delegate.settingsWindowController()->window();
    ASSERT_TRUE(waitUntil([&] { return settingsWindow->isExposed(); }));
    saveScreenshot(*settingsWindow, QStringLiteral("settings-signed-in"));

    // The help tag of a toggle, as the pointer rests on it.
    QQuickItem* toggle = item(settingsWindow, QStringLiteral("soundCuesToggle"));
    // The real pointer goes there: a synthetic move alone is undone by the next real crossing event the
    // window manager causes, and the tag then never shows.
    QCursor::setPos(settingsWindow->screen(),
                    settingsWindow->mapToGlobal(toggle->mapToScene(QPointF(4, 4)).toPoint()));
    // The tag shows after its delay, later on a busy machine: the picture waits for it, then for its paint.
    const auto tagShown = [&] {
        std::function<bool(QQuickItem*)> shows = [&](QQuickItem* item) {
            if (item->isVisible() &&
                item->property("text").toString().startsWith(QStringLiteral("Subtle pops")))
                return true;
            const QList<QQuickItem*> children = item->childItems();
            return std::any_of(children.begin(), children.end(), shows);
        };
        return shows(settingsWindow->contentItem());
    };
    EXPECT_TRUE(waitUntil(tagShown, 5000));
    waitUntil([] { return false; }, 300);
    saveScreenshot(*settingsWindow, QStringLiteral("settings-help-tag"));
}

// --- The sign-in window answering a § press
// ------------------------------------------------------------------------------------------------

// The delegate's sign-in window is the real one, as main wires it.
class RealAuthWindow final : public AuthWindowControl {
public:
    RealAuthWindow(AppShell& shell, Backend& backend, PermissionsModel& permissions)
        : controller(shell, backend, permissions) {}
    void show() override { controller.show(); }
    void showAnswering(std::uint64_t inputTime) override { controller.showAnswering(inputTime); }
    void close() override { controller.close(); }

    AuthWindowController controller;
};

// A number property of an X window, as xprop prints it; 0 when the window has none.
unsigned long numberProperty(WId window, const QString& name) {
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"),
                {QStringLiteral("-id"), QString::number(window), QStringLiteral("-notype"),
                 QStringLiteral("-f"), name, QStringLiteral("32c"), QStringLiteral(" $0"), name});
    xprop.waitForFinished(5000);
    const QString line = QString::fromUtf8(xprop.readAllStandardOutput()).trimmed();
    return line.startsWith(name + QLatin1Char(' ')) ? line.section(u' ', 1, 1).toULong() : 0;
}

// The window's _NET_WM_USER_TIME, on the window that carries it (_NET_WM_USER_TIME_WINDOW when it has one).
unsigned long userTime(WId window) {
    const unsigned long holder = numberProperty(window, QStringLiteral("_NET_WM_USER_TIME_WINDOW"));
    return numberProperty(holder ? holder : window, QStringLiteral("_NET_WM_USER_TIME"));
}

// Signed out, at launch: the sign-in window shows. The user then works in a full-screen window and presses §.
class SignedOutPressTest : public ::testing::Test {
protected:
    void SetUp() override {
        QUILLSONG_REQUIRE_DESKTOP();
        parts.microphone.current = MicrophoneAuthorization::Status::Authorized;
        parts.accessibility.trusted = true;
        AppEnvironment environment = parts.environment(scheduler, shell, *backend.backend);
        environment.makeAuthWindow = [this]() -> std::unique_ptr<AuthWindowControl> {
            auto window = std::make_unique<RealAuthWindow>(shell, *backend.backend,
                                                           parts.permissionsModel(scheduler, shell));
            auth = &window->controller;
            return window;
        };
        delegate = std::make_unique<AppDelegate>(std::move(environment));
        delegate->applicationDidFinishLaunching();
        scheduler.runUntilIdle();
    }
    void TearDown() override {
        for (QWindow* window : QGuiApplication::topLevelWindows())
            window->hide();
    }

    void deliver(KeyTapEvent::Type type, unsigned long time) {
        parts.taps.newest()->deliver({.type = type, .keyCode = KeyTap::SectionKeyCode, .time = time});
        scheduler.runUntilIdle();
    }

    ScopedHome home;
    VirtualScheduler scheduler;
    QtAppShell shell;
    FakeAppParts parts;
    FakeBackend backend{scheduler};
    AuthWindowController* auth = nullptr;
    std::unique_ptr<AppDelegate> delegate;
};

// The press is the user's own action: the window comes over a full-screen window that has the focus, stamped
// with the press's time, which is what the window manager's focus rules judge it by.
TEST_F(SignedOutPressTest, ThePressBringsTheSignInWindowOverAFullScreenWindowWithThePressTime) {
    ASSERT_TRUE(auth && auth->window());
    QWindow* window = auth->window();
    ASSERT_TRUE(waitUntil([&] { return window->isExposed(); }));

    FullScreenTerminal terminal;
    const WId terminalId = terminal.window();
    ASSERT_NE(terminalId, 0u);
    QProcess::execute(QStringLiteral("xdotool"),
                      {QStringLiteral("windowactivate"), QString::number(terminalId)});
    ASSERT_TRUE(waitUntil([&] { return xInputFocusIn(terminalId) && !window->isActive(); }, 8000));

    const unsigned long pressTime = xServerTime();
    deliver(KeyTapEvent::Type::KeyDown, pressTime);
    EXPECT_TRUE(waitUntil([&] { return xInputFocusIn(window->winId()); }, 5000))
        << "the sign-in window stayed behind the full-screen window";
    EXPECT_EQ(userTime(window->winId()), pressTime);
}

} // namespace
