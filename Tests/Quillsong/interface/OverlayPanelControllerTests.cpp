#include "Quillsong/interface/OverlayModel.h"
#include "Quillsong/interface/OverlayPanelController.h"
#include "Quillsong/interface/OverlayViewState.h"
#include "Support/FakePasteboard.h"
#include "Support/FakeScreens.h"
#include "Support/VirtualScheduler.h"

#include <QCoreApplication>
#include <QQuickItem>
#include <chrono>
#include <gtest/gtest.h>
#include <limits>

using namespace std::chrono_literals;

namespace {

const Screens::Screen Laptop{{0, 0, 1280, 800}, {0, 0, 1280, 772}};
const Screens::Screen Monitor{{1280, -200, 1920, 1080}, {1280, -170, 1920, 1040}};

struct PanelFixture : ::testing::Test {
    VirtualScheduler scheduler;
    FakeScreens screens;
    FakePasteboard pasteboard;
    OverlayModel model;
    int closes = 0;
    std::unique_ptr<OverlayPanelController> controller;

    PanelFixture() {
        screens.all = {Laptop, Monitor};
        model.onClose = [this] { ++closes; };
        controller = std::make_unique<OverlayPanelController>(
            model, OverlayPanelParts{scheduler, screens, pasteboard});
        model.beginRecording();
    }
    QWindow& panel() { return controller->panel(); }
    // The window follows the card's size on the next turn of the event loop.
    static void settle() { QCoreApplication::processEvents(); }
    // Where a panel of the current size belongs on that screen.
    QPoint expectedOrigin(const Screens::Screen& screen) {
        const QRect area = screen.available;
        return {area.x() + (area.width() - panel().width()) / 2,
                area.y() + area.height() - OverlayPanelController::bottomMargin - panel().height()};
    }
};

} // namespace

TEST_F(PanelFixture, TheCardSetsThePanelSize) {
    ASSERT_NE(controller->panel().rootObject(), nullptr) << "the card did not load";
    EXPECT_EQ(panel().width(), 24 + 420 + 24);
    settle();
    const int recordingHeight = panel().height();
    EXPECT_GT(recordingHeight, 18 + 26 + 16 + 22 + 10 + 16);
    model.setPhase(OverlayPhase::empty);
    settle();
    EXPECT_LT(panel().height(), recordingHeight); // no text box
}

TEST_F(PanelFixture, AutoHideCallsOnCloseOnceAfterTheLastDelayArmed) {
    controller->show();
    controller->scheduleAutoHide(4);
    scheduler.advance(1s);
    controller->scheduleAutoHide(2); // replaces the first, counted from now
    scheduler.advance(1999ms);
    EXPECT_EQ(closes, 0);
    scheduler.advance(1ms);
    EXPECT_EQ(closes, 1);
    scheduler.advance(10s);
    EXPECT_EQ(closes, 1);
    // Firing only asks: the panel stays up until the callback hides it.
    EXPECT_TRUE(panel().isVisible());
}

TEST_F(PanelFixture, ShowAndHideCancelAPendingAutoHide) {
    controller->scheduleAutoHide(3);
    controller->show();
    scheduler.advance(5s);
    controller->scheduleAutoHide(3);
    controller->hide();
    scheduler.advance(5s);
    EXPECT_EQ(closes, 0);
    EXPECT_FALSE(panel().isVisible());

    // A delay that is no number replaces the pending one and never fires.
    controller->scheduleAutoHide(3);
    controller->scheduleAutoHide(std::numeric_limits<double>::infinity());
    scheduler.advance(5s);
    EXPECT_EQ(closes, 0);
    EXPECT_EQ(scheduler.pendingTimers(), 0u);

    model.onClose = nullptr; // without a callback the timer does nothing at all
    controller->show();
    controller->scheduleAutoHide(0.5);
    scheduler.advance(1s);
    EXPECT_TRUE(panel().isVisible());
}

TEST_F(PanelFixture, ShowCentresOnTheScreenUnderTheMouse) {
    screens.mouse = {2000, 500};
    controller->show();
    EXPECT_EQ(panel().position(), expectedOrigin(Monitor));
    EXPECT_EQ(screens.allWorkspacesRequests, 1);

    // Shown again while visible: it follows the mouse to the other screen.
    screens.mouse = {10, 10};
    controller->show();
    EXPECT_EQ(panel().position(), expectedOrigin(Laptop));
    EXPECT_EQ(panel().y() + panel().height(), 772 - 140);
    EXPECT_EQ(screens.allWorkspacesRequests, 1);
}

TEST_F(PanelFixture, WithTheMouseOffEveryScreenThePrimaryOneIsUsedAndWithNoScreenThePanelStays) {
    screens.primaryIndex = 1;
    screens.mouse = {-5000, -5000};
    controller->show();
    EXPECT_EQ(panel().position(), expectedOrigin(Monitor));

    const QPoint before = panel().position();
    screens.all.clear();
    controller->hide();
    controller->show();
    EXPECT_EQ(panel().position(), before);
}

TEST_F(PanelFixture, AResizeWhileVisibleRecentresOnTheCurrentScreenAndWhileHiddenLeavesItAlone) {
    screens.mouse = {2000, 500};
    controller->show();
    const int shortHeight = panel().height();
    // A drag by the user moves it; the mouse goes elsewhere.
    panel().setPosition(1500, 100);
    screens.mouse = {10, 10};

    model.setLiveText(QString(600, QChar(u'w')).replace(QStringLiteral("wwwww"), QStringLiteral("word ")));
    settle();
    ASSERT_GT(panel().height(), shortHeight);
    EXPECT_EQ(panel().position(), expectedOrigin(Monitor)) << "re-centred on the screen it was on";

    controller->hide();
    panel().setPosition(5, 5);
    model.setPhase(OverlayPhase::empty);
    settle();
    EXPECT_EQ(panel().position(), QPoint(5, 5));
}

TEST_F(PanelFixture, WithoutACompositorThePanelIsCutToTheRoundedCard) {
    screens.compositor = false;
    controller->show();
    const QRegion mask = panel().mask();
    ASSERT_FALSE(mask.isEmpty());
    const QRect card(24, 18, 420, panel().height() - 18 - 26);
    EXPECT_EQ(mask.boundingRect(), card);
    EXPECT_TRUE(mask.contains(card.center()));
    EXPECT_FALSE(mask.contains(card.topLeft() + QPoint(2, 2))); // the rounded corner stays out
    EXPECT_FALSE(mask.contains(QPoint(5, 5)));                  // and so does the shadow's margin

    // It follows the card's size.
    model.setPhase(OverlayPhase::empty);
    settle();
    EXPECT_EQ(panel().mask().boundingRect().height(), panel().height() - 18 - 26);

    // With a compositor the margins are transparent and nothing is cut.
    controller->hide();
    screens.compositor = true;
    controller->show();
    EXPECT_TRUE(panel().mask().isEmpty());
}
