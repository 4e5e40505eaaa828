#include "Quillsong/interface/StatusBarController.h"

#include "Platform/SystemLog.h"
#include "Platform/linux/X11TrayAppearance.h"
#include "Support/Desktop.h"
#include "Support/FakeAppShell.h"
#include "Support/PrivateDisplay.h"
#include "Support/Screenshot.h"
#include "TrayIconTestHelpers.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QWindow>
#include <cstdio>
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

QString run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(5000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The window Qt docks into the tray for the icon.
QWidget* dockedIconWindow() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == QLatin1String("QSystemTrayIconSys") && widget->isVisible())
            return widget;
    return nullptr;
}

int pixelsOfColour(const QImage& image, const QColor& colour) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).rgb() == colour.rgb())
                ++count;
    return count;
}

// Every window of the tray, with its descendants.
QString trayerTree() {
    QString tree;
    const QStringList windows =
        run(QStringLiteral("xdotool"),
            {QStringLiteral("search"), QStringLiteral("--class"), QStringLiteral("trayer")})
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& window : windows)
        tree += run(QStringLiteral("xwininfo"), {QStringLiteral("-tree"), QStringLiteral("-id"), window});
    return tree;
}

// Where the tray's panel is on the screen.
QRect trayerPanel() {
    const QString window = run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--name"),
                                                           QStringLiteral("^panel$")})
                               .split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                               .value(0);
    return shellWindowGeometry(run(QStringLiteral("xdotool"),
                                   {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window}));
}

// Publishes the colours of the running tray as a tray following the system-tray protocol does: foreground,
// error, warning and success, 16 bits a channel.
void tellTrayColours(const QColor& foreground) {
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const Window manager = XGetSelectionOwner(display, XInternAtom(display, "_NET_SYSTEM_TRAY_S0", False));
    ASSERT_NE(manager, Window(None));
    long colours[12];
    for (int i = 0; i < 12; i += 3) {
        colours[i] = foreground.red() * 257;
        colours[i + 1] = foreground.green() * 257;
        colours[i + 2] = foreground.blue() * 257;
    }
    XChangeProperty(display, manager, XInternAtom(display, "_NET_SYSTEM_TRAY_COLORS", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(colours), 12);
    XCloseDisplay(display);
}

// An X display of the test's own, with a trayer of the given background, for what the test desktop's own tray
// must not be disturbed by. environment() is the process environment pointed at it.
class PrivateTrayDisplay {
public:
    explicit PrivateTrayDisplay(const QColor& background) {
        if (!isValid())
            return;
        trayer_.setProcessEnvironment(environment());
        // A tinted "transparent" panel over Xvfb's black root is a plain panel of exactly the tint.
        trayer_.start(QStringLiteral("trayer"),
                      {QStringLiteral("--edge"), QStringLiteral("bottom"), QStringLiteral("--height"),
                       QStringLiteral("28"), QStringLiteral("--transparent"), QStringLiteral("true"),
                       QStringLiteral("--alpha"), QStringLiteral("0"), QStringLiteral("--tint"),
                       QStringLiteral("0x") + background.name().mid(1)});
    }
    ~PrivateTrayDisplay() {
        trayer_.terminate();
        if (!trayer_.waitForFinished(3000)) {
            trayer_.kill();
            trayer_.waitForFinished(3000);
        }
    }
    bool isValid() const { return !display_.name().isEmpty(); }
    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display_.name());
        return env;
    }

private:
    PrivateDisplay display_;
    QProcess trayer_;
};

void click(const QPoint& global) {
    run(QStringLiteral("xdotool"),
        {QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y()),
         QStringLiteral("click"), QStringLiteral("1")});
}

} // namespace

// The real tray of the test desktop: the icon docks into it, shows the state's colour, and a click opens the
// menu, whose items carry out their commands.
TEST(StatusBarControllerDesktop, TheIconDocksInTheTrayAndAClickOpensTheMenu) {
    QUILLSONG_REQUIRE_DESKTOP();
    ASSERT_TRUE(QSystemTrayIcon::isSystemTrayAvailable());

    SystemLog::Capture log;
    FakeAppShell shell;
    StatusBarController controller(shell);
    EXPECT_FALSE(log.contains(QStringLiteral("No system tray")));

    // trayer embeds our window (the docking is asynchronous).
    ASSERT_TRUE(waitUntil([] { return dockedIconWindow() != nullptr; }, 5000));
    const QString ourWindow = QStringLiteral("0x") + QString::number(dockedIconWindow()->winId(), 16);
    EXPECT_TRUE(waitUntil([&] { return trayerTree().contains(ourWindow + QLatin1Char(' ')); }, 5000))
        << trayerTree().toStdString();
    const QRect panel = trayerPanel();
    EXPECT_TRUE(waitUntil([&] { return panel.contains(controller.trayIcon()->geometry()); }, 3000))
        << controller.trayIcon()->geometry().x() << "," << controller.trayIcon()->geometry().y();
    const QRect icon = controller.trayIcon()->geometry();
    EXPECT_GE(icon.height(), 16);

    // What the tray shows is the § in the state's colour, redrawn at each write.
    controller.setState(AppState::recording);
    EXPECT_TRUE(waitUntil(
        [&] {
            const QImage shown = QGuiApplication::primaryScreen()
                                     ->grabWindow(0, icon.x(), icon.y(), icon.width(), icon.height())
                                     .toImage();
            return pixelsOfColour(shown, QColor(0xFF, 0x3B, 0x30)) >= 8;
        },
        3000));
    controller.setState(AppState::idle);

    // The icon in each look, enlarged, for a person to check.
    {
        const QList<std::function<void()>> looks{
            [&] { controller.setState(AppState::idle); },
            [&] { controller.setState(AppState::recording); },
            [&] { controller.setState(AppState::transcribing); },
            [&] {
                controller.setState(AppState::idle);
                controller.setNeedsAccessibility(true);
            },
            [&] {
                controller.setNeedsAccessibility(false);
                controller.setEnabled(false);
            },
        };
        const int scale = 4;
        QImage strip(icon.width() * scale * looks.size(), icon.height() * scale, QImage::Format_RGB32);
        QPainter painter(&strip);
        for (qsizetype i = 0; i < looks.size(); ++i) {
            looks[i]();
            waitUntil([] { return false; }, 200); // the tray window repaints
            const QPixmap shown = QGuiApplication::primaryScreen()->grabWindow(0, icon.x(), icon.y(),
                                                                               icon.width(), icon.height());
            painter.drawPixmap(
                QRect(int(i) * icon.width() * scale, 0, icon.width() * scale, icon.height() * scale), shown);
        }
        painter.end();
        EXPECT_FALSE(saveScreenshot(strip, QStringLiteral("StatusBarIcons")).isEmpty());
        controller.setEnabled(true);
    }

    controller.setCredits(1234);
    Backend::StatsDTO stats;
    stats.dictations = 12;
    stats.speedMultiplier = 3.14;
    stats.wordsCaptured = 4321;
    stats.rewrites = 9;
    stats.timeSavedSec = 754;
    controller.setStats(stats);
    controller.setNeedsMicrophone(true);

    QStringList ran;
    controller.onOpenStatistics = [&] { ran << QStringLiteral("statistics"); };

    click(icon.center());
    QMenu* menu = controller.menu();
    ASSERT_TRUE(waitUntil([&] { return menu->isVisible() && menu->windowHandle()->isExposed(); }, 3000));
    waitUntil([] { return false; }, 300); // let the menu paint
    // The whole screen, so the picture shows the menu beside the tray.
    EXPECT_FALSE(saveScreenshot(QGuiApplication::primaryScreen()->grabWindow(0).toImage(),
                                QStringLiteral("StatusBarMenu"))
                     .isEmpty());
    // The menu opens beside the icon, inside the screen, without covering the icon.
    EXPECT_TRUE(QGuiApplication::primaryScreen()->geometry().contains(menu->geometry()));
    EXPECT_FALSE(menu->geometry().intersects(icon));
    EXPECT_LE(menu->geometry().bottom(), icon.top());

    QAction* statistics = menu->findChild<QAction*>(QStringLiteral("statisticsMenuItem"));
    click(menu->mapToGlobal(menu->actionGeometry(statistics).center()));
    EXPECT_TRUE(waitUntil([&] { return !ran.isEmpty(); }, 3000));
    EXPECT_EQ(ran, QStringList{QStringLiteral("statistics")});
    EXPECT_TRUE(waitUntil([&] { return !menu->isVisible(); }, 3000));

    // A layout without § reads as such in the menu, for a person to check.
    controller.setNeedsMicrophone(false);
    controller.setHotkeyUnavailable(QStringLiteral("the keyboard layout has no § key"));
    click(icon.center());
    ASSERT_TRUE(waitUntil([&] { return menu->isVisible() && menu->windowHandle()->isExposed(); }, 3000));
    waitUntil([] { return false; }, 300); // let the menu paint
    EXPECT_FALSE(saveScreenshot(QGuiApplication::primaryScreen()->grabWindow(0).toImage(),
                                QStringLiteral("StatusBarMenu-no-section-key"))
                     .isEmpty());
    menu->hide();
}

// The key equivalents the menu shows work while it is open, as the user presses them on the keyboard.
TEST(StatusBarControllerDesktop, TheMenusKeyEquivalentsWorkWhileItIsOpen) {
    QUILLSONG_REQUIRE_DESKTOP();
    FakeAppShell shell;
    StatusBarController controller(shell);
    int preferences = 0;
    controller.onOpenPreferences = [&] { ++preferences; };
    QMenu* menu = controller.menu();
    const auto openMenu = [&] {
        menu->popup(QPoint(200, 200));
        return waitUntil([&] { return menu->isVisible() && menu->windowHandle()->isExposed(); }, 3000);
    };
    const auto press = [](const char* keys) {
        run(QStringLiteral("xdotool"), {QStringLiteral("key"), QString::fromLatin1(keys)});
    };

    ASSERT_TRUE(openMenu());
    press("ctrl+comma");
    EXPECT_TRUE(waitUntil([&] { return preferences == 1; }, 3000));
    EXPECT_TRUE(waitUntil([&] { return !menu->isVisible(); }, 3000));
    EXPECT_EQ(shell.terminations, 0);

    ASSERT_TRUE(openMenu());
    press("ctrl+q");
    EXPECT_TRUE(waitUntil([&] { return shell.terminations == 1; }, 3000));
    EXPECT_FALSE(menu->isVisible());
    EXPECT_EQ(preferences, 1);
}

// A desktop without a tray (stock GNOME without the AppIndicator extension): the controller still works and
// says so once; when a tray starts later, the icon docks into it. Runs in a child process on a private X
// display, so that the tray can be absent and then start without touching the test desktop's own tray.
TEST(StatusBarControllerDesktop, TheIconDocksInATrayThatStartsLater) {
    QUILLSONG_REQUIRE_DESKTOP();
    if (qEnvironmentVariableIsSet("QUILLSONG_TEST_NO_TRAY_CHILD")) {
        ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
        SystemLog::Capture log;
        FakeAppShell shell;
        StatusBarController controller(shell);
        EXPECT_EQ(log.lines(),
                  QStringList{QStringLiteral("No system tray on this desktop; the Quillsong icon "
                                             "will appear when a tray starts")});
        controller.setState(AppState::recording);
        EXPECT_EQ(controller.trayIcon()->toolTip(), QStringLiteral("Quillsong \u2014 Recording\u2026"));
        std::printf("READY\n");
        std::fflush(stdout);
        EXPECT_TRUE(waitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 20000));
        EXPECT_TRUE(waitUntil([&] { return dockedIconWindow() && controller.trayIcon()->geometry().y() > 0; },
                              10000));
        EXPECT_EQ(log.lines().size(), 1);
        return;
    }

    const PrivateDisplay privateDisplay;
    const QString display = privateDisplay.name();
    ASSERT_FALSE(display.isEmpty());

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    env.insert(QStringLiteral("QUILLSONG_TEST_NO_TRAY_CHILD"), QStringLiteral("1"));
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(
        QCoreApplication::applicationFilePath(),
        {QStringLiteral("--gtest_filter=StatusBarControllerDesktop.TheIconDocksInATrayThatStartsLater")});
    QByteArray output;
    const bool ready = waitUntil(
        [&] {
            child.waitForReadyRead(50);
            output += child.readAll();
            return output.contains("READY") || child.state() == QProcess::NotRunning;
        },
        20000);
    EXPECT_TRUE(ready && output.contains("READY")) << output.toStdString();

    QProcess trayer;
    trayer.setProcessEnvironment(env);
    trayer.start(QStringLiteral("trayer"), {QStringLiteral("--edge"), QStringLiteral("bottom"),
                                            QStringLiteral("--height"), QStringLiteral("24")});
    EXPECT_TRUE(child.waitForFinished(30000));
    output += child.readAll();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();

    trayer.terminate();
    if (!trayer.waitForFinished(3000)) {
        trayer.kill();
        trayer.waitForFinished(3000);
    }
}

// Most panels are dark: i3bar's bar is black, Xfce's default panel nearly so; some are light. On a black and
// on a white tray, each on a display of its own, the idle § the tray shows stands out from the tray's
// background by at least 3:1: first as drawn for a tray that does not tell its colours (trayer does not),
// then in the colour a tray tells through _NET_SYSTEM_TRAY_COLORS, as i3bar and the GTK panels do.
TEST(StatusBarControllerDesktop, TheIdleIconReadsOnABlackAndOnAWhiteTray) {
    QUILLSONG_REQUIRE_DESKTOP();
    using namespace TrayIconTesting;
    if (const QByteArray background = qgetenv("QUILLSONG_TEST_TRAY_BACKGROUND"); !background.isEmpty()) {
        const QColor tint(QString::fromLatin1(background));
        ASSERT_TRUE(waitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10000));
        X11TrayAppearance appearance;
        FakeAppShell shell;
        StatusBarController controller(shell, &appearance);
        ASSERT_TRUE(waitUntil([&] { return dockedIconWindow() && controller.trayIcon()->geometry().y() > 0; },
                              10000));
        const QRect icon = controller.trayIcon()->geometry();
        const auto shown = [&] {
            return QGuiApplication::primaryScreen()
                ->grabWindow(0, icon.x(), icon.y(), icon.width(), icon.height())
                .toImage();
        };
        const QString name = tint.lightness() < 128 ? QStringLiteral("black") : QStringLiteral("white");
        // Measured once the tray shows the § in the given fill colour.
        const auto measure = [&](const char* what, const QColor& fill) {
            QImage picture;
            double ratio = 1;
            const bool reads = waitUntil(
                [&] {
                    picture = shown();
                    // The tray's background, from a corner of the icon's square the § does not reach.
                    ratio = glyphContrast(picture, picture.pixelColor(0, 0));
                    return ratio >= 3.0 && pixelsOfColour(picture, fill) >= 4;
                },
                5000);
            EXPECT_TRUE(reads) << what << " on " << name.toStdString() << ": " << ratio << ":1";
            EXPECT_LT(contrast(picture.pixelColor(0, 0), tint), 1.1)
                << "the tray is not " << name.toStdString();
            std::printf("%s § on the %s tray: %.1f:1\n", what, qPrintable(name), ratio);
            std::fflush(stdout);
            return picture;
        };

        EXPECT_FALSE(appearance.foreground());
        EXPECT_TRUE(controller.iconOutlined());
        const QImage untold = measure("untold", controller.iconColor());

        const QColor told =
            name == QLatin1String("black") ? QColor(0xDD, 0xDD, 0xDD) : QColor(0x30, 0x30, 0x30);
        tellTrayColours(told);
        ASSERT_TRUE(waitUntil([&] { return controller.iconColor() == told; }, 3000));
        EXPECT_FALSE(controller.iconOutlined());
        const QImage inTrayColour = measure("told", told);

        // Both, enlarged, for a person to check.
        const int scale = 6;
        QImage strip(icon.width() * scale * 2, icon.height() * scale, QImage::Format_RGB32);
        QPainter painter(&strip);
        painter.drawImage(QRect(0, 0, icon.width() * scale, icon.height() * scale), untold);
        painter.drawImage(QRect(icon.width() * scale, 0, icon.width() * scale, icon.height() * scale),
                          inTrayColour);
        painter.end();
        EXPECT_FALSE(saveScreenshot(strip, QStringLiteral("StatusBarIcon-on-") + name).isEmpty());
        return;
    }

    for (const QColor& tint : {QColor(0, 0, 0), QColor(0xFF, 0xFF, 0xFF)}) {
        SCOPED_TRACE(tint.name().toStdString());
        PrivateTrayDisplay display(tint);
        ASSERT_TRUE(display.isValid());
        QProcessEnvironment env = display.environment();
        env.insert(QStringLiteral("QUILLSONG_TEST_TRAY_BACKGROUND"), tint.name());
        QProcess child;
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(
            QCoreApplication::applicationFilePath(),
            {QStringLiteral(
                "--gtest_filter=StatusBarControllerDesktop.TheIdleIconReadsOnABlackAndOnAWhiteTray")});
        EXPECT_TRUE(child.waitForFinished(60000));
        const QByteArray output = child.readAll();
        std::printf("%s", output.constData());
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
    }
}
