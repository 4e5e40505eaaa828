#include "Platform/linux/QtPasteboard.h"
#include "Platform/linux/QtScheduler.h"
#include "Platform/linux/QtScreens.h"
#include "Quillsong/interface/OverlayModel.h"
#include "Quillsong/interface/OverlayPanelController.h"
#include "Quillsong/interface/OverlayViewState.h"
#include "Support/Desktop.h"
#include "Support/FullScreenTerminal.h"
#include "Support/QmlTesting.h"
#include "Support/Screenshot.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QQuickItem>
#include <QQuickItemGrabResult>
#include <QRasterWindow>
#include <QScopeGuard>
#include <QScreen>
#include <gtest/gtest.h>

namespace {

// What the screen shows at a point, whichever window it belongs to.
QColor screenPixelAt(const QPoint& at) {
    return QGuiApplication::primaryScreen()->grabWindow(0, at.x(), at.y(), 1, 1).toImage().pixelColor(0, 0);
}

// A plain white window, put behind the card to tell what the screen shows around it.
class Backdrop final : public QRasterWindow {
protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(QRect(QPoint(), size()), Qt::white); }
};

QString run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(5000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// The real panel on the test desktop (openbox, no compositor), with a frozen frame clock.
struct PanelDesktopFixture : ::testing::Test {
    QtScheduler scheduler;
    QtScreens screens;
    QtPasteboard pasteboard{scheduler};
    OverlayModel model;
    std::unique_ptr<OverlayPanelController> controller;

    void SetUp() override {
        QUILLSONG_REQUIRE_DESKTOP();
        controller = std::make_unique<OverlayPanelController>(
            model, OverlayPanelParts{scheduler, screens, pasteboard});
        // A moment when the border glows brightly and the bars stand at different heights.
        controller->viewState().setClock([] { return 800'000'000.25; });
        model.onClose = [this] { controller->hide(); };
    }
    OverlayPanel& panel() { return controller->panel(); }
    QQuickItem* item(const char* name) {
        return qobject_cast<QQuickItem*>(findQmlObject(panel().rootObject(), QString::fromLatin1(name)));
    }

    // A real click through the X server, at the item's centre.
    void click(const char* name) {
        QQuickItem* target = item(name);
        ASSERT_TRUE(target && target->isVisible()) << name;
        const QPoint local = target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
        const QPoint global = panel().mapToGlobal(local);
        run(QStringLiteral("xdotool"),
            {QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(global.x()),
             QString::number(global.y()), QStringLiteral("click"), QStringLiteral("1")});
    }
    void showAndSettle() {
        controller->show();
        ASSERT_TRUE(waitUntil([&] { return panel().isExposed(); }));
        waitUntil([] { return false; }, 300); // the card takes its size, the window manager places it
    }
    // What the screen shows where the panel is: the card as the user sees it, corners included.
    void screenshot(const QString& name) {
        waitUntil([] { return false; }, 200);
        const QRect frame = panel().geometry();
        const QImage image = QGuiApplication::primaryScreen()
                                 ->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
                                 .toImage();
        saveScreenshot(image, QStringLiteral("overlay-") + name);
    }
};

} // namespace

TEST_F(PanelDesktopFixture, TheFocusedApplicationKeepsTheFocusWhileTheCardIsShownAndClicked) {
    QWindow client; // the application the user dictates into
    client.setTitle(QStringLiteral("dictation target"));
    client.resize(300, 200);
    ASSERT_TRUE(showFocused(client));
    const QString focusBefore = run(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")});

    model.beginRecording();
    model.setLiveText(QStringLiteral("so the plan is"));
    showAndSettle();
    model.setRawText(QStringLiteral("so the plan is to ship it"));
    model.setCavemanText(QStringLiteral("Ship it."));
    model.setEffectivenessLine(QStringLiteral("2.4× faster than typing"));
    model.setPhase(OverlayPhase::result);
    waitUntil([] { return false; }, 300);

    std::vector<QString> variants;
    model.onVariantChange = [&](const QString& text) { variants.push_back(text); };
    click("rawButton");
    ASSERT_TRUE(waitUntil([&] { return model.selection() == OverlayVariant::raw; }));
    EXPECT_EQ(variants, std::vector<QString>{QStringLiteral("so the plan is to ship it")});
    click("copyButton");
    EXPECT_TRUE(waitUntil([&] { return controller->viewState().copied(); }));
    EXPECT_TRUE(waitUntil(
        [] { return QGuiApplication::clipboard()->text() == QStringLiteral("so the plan is to ship it"); }));

    waitUntil([] { return false; }, 300); // a focus change would show by now
    EXPECT_TRUE(client.isActive());
    EXPECT_FALSE(panel().isActive());
    EXPECT_EQ(QGuiApplication::focusWindow(), &client);
    EXPECT_EQ(run(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")}), focusBefore);

    // The text can be selected with the mouse, still without the focus.
    QQuickItem* text = item("screenText");
    const QPoint from = panel().mapToGlobal(text->mapToScene(QPointF(2, 8)).toPoint());
    const QPoint to = panel().mapToGlobal(text->mapToScene(QPointF(text->width() - 4, 8)).toPoint());
    run(QStringLiteral("xdotool"),
        {QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(from.x()),
         QString::number(from.y()), QStringLiteral("mousedown"), QStringLiteral("1")});
    run(QStringLiteral("xdotool"),
        {QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(to.x()),
         QString::number(to.y()), QStringLiteral("mouseup"), QStringLiteral("1")});
    EXPECT_TRUE(waitUntil([&] { return !text->property("selectedText").toString().isEmpty(); }));
    EXPECT_TRUE(client.isActive());

    // Dragging the card's background moves the panel, and it stays where it was dropped.
    QQuickItem* header = item("header");
    const QPoint grab = panel().mapToGlobal(header->mapToScene(QPointF(header->width() / 2, 8)).toPoint());
    const QPoint before = panel().position();
    run(QStringLiteral("xdotool"),
        {QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(grab.x()),
         QString::number(grab.y()), QStringLiteral("mousedown"), QStringLiteral("1")});
    for (int step = 1; step <= 4; ++step) {
        run(QStringLiteral("xdotool"),
            {QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(grab.x() - 10 * step),
             QString::number(grab.y() - 15 * step)});
        waitUntil([] { return false; }, 50);
    }
    run(QStringLiteral("xdotool"), {QStringLiteral("mouseup"), QStringLiteral("1")});
    EXPECT_TRUE(waitUntil([&] { return panel().position() == before + QPoint(-40, -60); }))
        << panel().x() << "," << panel().y();
    EXPECT_TRUE(client.isActive());

    // The close button hides it through the model's callback, still without touching the focus.
    click("closeButton");
    EXPECT_TRUE(waitUntil([&] { return !panel().isVisible(); }));
    EXPECT_TRUE(client.isActive());
}

TEST_F(PanelDesktopFixture, ItSitsCentred140PixelsAboveTheBottomOfTheAvailableArea) {
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = screen->availableGeometry();
    run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--sync"),
                                    QString::number(area.center().x()), QString::number(area.center().y())});
    model.beginRecording();
    showAndSettle();

    // As the X server has it, not only as Qt remembers it.
    const QString id = QString::number(panel().winId());
    const QString geometry = run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id});
    const auto field = [&](const char* label) {
        for (const QString& line : geometry.split(u'\n')) {
            if (line.trimmed().startsWith(QLatin1String(label)))
                return line.section(u':', 1).trimmed().toInt();
        }
        return -1;
    };
    const int x = field("Absolute upper-left X"), y = field("Absolute upper-left Y");
    const int width = field("Width"), height = field("Height");
    EXPECT_EQ(width, 468);
    EXPECT_NEAR(x + width / 2.0, area.x() + area.width() / 2.0, 1);
    EXPECT_EQ(y + height, area.y() + area.height() - 140);

    // A taller card is re-centred at once, its bottom edge staying where it was.
    model.setLiveText(QString(80, u'x').replace(u'x', QStringLiteral("word ")));
    waitUntil([] { return false; }, 300);
    EXPECT_GT(panel().height(), height);
    EXPECT_EQ(panel().y() + panel().height(), area.y() + area.height() - 140);

    // Every workspace, no title bar, never the input focus.
    const QString properties = run(QStringLiteral("xprop"), {QStringLiteral("-id"), id});
    EXPECT_TRUE(properties.contains(QStringLiteral("_NET_WM_DESKTOP(CARDINAL) = 4294967295")))
        << properties.toStdString();
    EXPECT_TRUE(properties.contains(QStringLiteral("_NET_WM_STATE_ABOVE"))) << properties.toStdString();
    EXPECT_TRUE(properties.contains(QStringLiteral("Client accepts input or input focus: False")))
        << properties.toStdString();
}

TEST_F(PanelDesktopFixture, ScreenshotsOfEveryPhase) {
    run(QStringLiteral("xdotool"),
        {QStringLiteral("mousemove"), QStringLiteral("640"), QStringLiteral("300")});
    model.beginRecording();
    showAndSettle();
    model.setLiveText(QStringLiteral("Okay so what I want is a small function that takes the list of "
                                     "dictations and drops every one older than seven minutes"));
    screenshot(QStringLiteral("recording"));

    model.setPhase(OverlayPhase::finalizing);
    screenshot(QStringLiteral("finalizing"));

    model.setRawText(model.liveText() + QStringLiteral(", keeping the newest first."));
    model.setPhase(OverlayPhase::compressing);
    screenshot(QStringLiteral("compressing"));

    model.setCavemanText(
        QStringLiteral("Write a function that drops dictations older than 7 minutes; keep the "
                       "newest first."));
    model.setEffectivenessLine(QStringLiteral("3.1× faster than typing · 14s saved"));
    model.setPhase(OverlayPhase::result);
    screenshot(QStringLiteral("result"));
    // What a compositor would blend with the desktop: the margins carry the shadow and the border's glow.
    // The card drawn alone, as a compositor gets it: without one (as here) the window's own colour is opaque.
    const QSharedPointer<QQuickItemGrabResult> grab = panel().rootObject()->grabToImage();
    ASSERT_TRUE(grab && waitUntil([&] { return !grab->image().isNull(); }));
    QImage alone = grab->image().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QImage onDesktop(alone.size(), QImage::Format_ARGB32_Premultiplied);
    onDesktop.fill(QColor(236, 236, 236));
    QPainter(&onDesktop).drawImage(0, 0, alone);
    saveScreenshot(onDesktop, QStringLiteral("overlay-result-composited"));

    model.setCavemanText(std::nullopt);
    model.setSelection(OverlayVariant::raw);
    screenshot(QStringLiteral("result-raw-only"));

    model.setEmptyMessage(
        QStringLiteral("No audio captured — check your input device, or hold § while speaking."));
    model.setPhase(OverlayPhase::empty);
    screenshot(QStringLiteral("empty"));

    model.beginRecording();
    screenshot(QStringLiteral("recording-empty"));
}

TEST_F(PanelDesktopFixture, ItShowsOverTheFocusedFullScreenWindowOfAnotherApplication) {
    // A full-screen terminal of its own process, filled with green, holding the focus: where the user
    // dictates.
    FullScreenTerminal terminal({QStringLiteral("-bg"), QStringLiteral("#00ff00")});
    const WId window = terminal.window();
    const QString terminalId = window ? QString::number(window) : QString();
    ASSERT_FALSE(terminalId.isEmpty());
    const auto green = [](const QPoint& at) { return screenPixelAt(at) == QColor(0, 255, 0); };
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    ASSERT_TRUE(waitUntil(
        [&] {
            return green(screen.center()) && green(screen.bottomLeft() + QPoint(4, -4)) &&
                   run(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")}) == terminalId;
        },
        8000))
        << "the terminal did not become full-screen and focused";

    run(QStringLiteral("xdotool"),
        {QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(screen.center().x()),
         QString::number(screen.center().y())});
    model.beginRecording();
    model.setLiveText(QStringLiteral("typed into a full-screen terminal"));
    showAndSettle();
    QQuickItem* card = item("card");
    ASSERT_TRUE(card);
    const auto cardCentre = [&] {
        return panel().mapToGlobal(card->mapToScene(QPointF(card->width() / 2, 12)).toPoint());
    };
    EXPECT_TRUE(waitUntil([&] { return !green(cardCentre()); }, 1000)) << "the card is behind the terminal";
    EXPECT_EQ(run(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")}), terminalId);

    // Clicking into the terminal raises it; the card stays in front of it, and the terminal keeps the focus.
    run(QStringLiteral("xdotool"),
        {QStringLiteral("mousemove"), QStringLiteral("--sync"), QStringLiteral("8"), QStringLiteral("8"),
         QStringLiteral("click"), QStringLiteral("1")});
    run(QStringLiteral("xdotool"), {QStringLiteral("windowraise"), terminalId});
    waitUntil([] { return false; }, 300);
    EXPECT_FALSE(green(cardCentre())) << "the card went behind the terminal";
    EXPECT_EQ(run(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")}), terminalId);

    // A result shown later comes up in front as well.
    controller->hide();
    waitUntil([] { return false; }, 200);
    EXPECT_TRUE(green(cardCentre()));
    model.setRawText(QStringLiteral("typed into a full-screen terminal"));
    model.setPhase(OverlayPhase::result);
    showAndSettle();
    EXPECT_TRUE(waitUntil([&] { return !green(cardCentre()); }, 1000)) << "the result is behind the terminal";
    screenshot(QStringLiteral("over-full-screen"));

    // Out of the window manager's hands, it still shows on every workspace.
    const QColor shown = screenPixelAt(cardCentre());
    run(QStringLiteral("xdotool"), {QStringLiteral("set_desktop"), QStringLiteral("1")});
    const auto back = qScopeGuard([] {
        run(QStringLiteral("xdotool"), {QStringLiteral("set_desktop"), QStringLiteral("0")});
    });
    EXPECT_TRUE(waitUntil([&] {
        return run(QStringLiteral("xdotool"), {QStringLiteral("get_desktop")}) == QStringLiteral("1");
    }));
    waitUntil([] { return false; }, 200);
    EXPECT_EQ(screenPixelAt(cardCentre()), shown);
    EXPECT_TRUE(panel().isVisible());
}

TEST_F(PanelDesktopFixture, WithoutACompositorTheWindowsShapeFollowsTheShakingCard) {
    ASSERT_FALSE(screens.compositing()) << "the test desktop runs no compositor";
    Backdrop backdrop;
    backdrop.setFlags(Qt::FramelessWindowHint);
    backdrop.setGeometry(QGuiApplication::primaryScreen()->geometry());
    backdrop.show();
    ASSERT_TRUE(waitUntil([&] { return backdrop.isExposed(); }));

    double now = 800'000'000.25;
    controller->viewState().setClock([&now] { return now; });
    model.beginRecording();
    model.setLiveText(QStringLiteral("one"));
    showAndSettle();
    QQuickItem* card = item("card");
    ASSERT_TRUE(card);
    const auto screenPixel = [&](qreal x, qreal y) {
        return screenPixelAt(panel().mapToGlobal(QPointF(x, y).toPoint()));
    };
    const qreal left = card->x(), right = card->x() + card->width(), middle = card->y() + card->height() / 2;
    const QColor white(Qt::white);
    // The clock stands still at each step, so every picture below stays once drawn: wait for it rather than
    // for a fixed time, which a busy machine may not keep.
    const auto cardAt = [&](qreal x, bool card) {
        return waitUntil([&] { return (screenPixel(x, middle) != white) == card; });
    };
    ASSERT_TRUE(cardAt(left + 1, true));
    ASSERT_TRUE(cardAt(left - 2, false));

    // A second word shakes the card; 84 ms in, it stands about 3 px to the right of where it rests.
    model.setLiveText(QStringLiteral("one two"));
    now += 0.084;
    EXPECT_TRUE(cardAt(left + 1, false)) << "a dark strip where the card was";
    EXPECT_TRUE(cardAt(right + 1, true)) << "the card's edge is cut off";
    EXPECT_TRUE(panel().mask().contains(QPoint(int(right) + 2, int(middle))));
    screenshot(QStringLiteral("shaking-without-compositor"));
    // Turned and pushed off the pixel grid, the card covers the pixels along its top and bottom edges only in
    // part; the X server shows them as they are drawn, alpha ignored. None of them may show dark: the first
    // and the last pixel of the cut in each column is the border's.
    const QRect frame = panel().geometry();
    const QImage shown = QGuiApplication::primaryScreen()
                             ->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
                             .toImage();
    const QRegion cut = panel().mask();
    QStringList dark;
    for (int x = int(left) + 30; x < int(right) - 30; ++x) {
        std::optional<int> top, bottom;
        for (int y = 0; y < shown.height(); ++y) {
            if (!cut.contains(QPoint(x, y)))
                continue;
            top = top.value_or(y);
            bottom = y;
        }
        for (const std::optional<int>& edge : {top, bottom}) {
            if (edge && shown.pixelColor(x, *edge).lightnessF() < 0.5)
                dark.append(
                    QStringLiteral("%1,%2 %3").arg(x).arg(*edge).arg(shown.pixelColor(x, *edge).name()));
        }
    }
    EXPECT_TRUE(dark.isEmpty()) << dark.size()
                                << " dark edge pixels: " << dark.mid(0, 8).join(u' ').toStdString();

    // Once the shake is over, the shape is the card at rest again.
    now += 1;
    EXPECT_TRUE(cardAt(left + 1, true));
    EXPECT_TRUE(cardAt(right + 1, false));
}
