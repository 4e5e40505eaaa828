// The sign-in window loaded offscreen over a real Backend and PermissionsModel on fakes: which step shows for
// the five observed values, the button while a sign-in runs, the error text, and the window's life.

#include "Quillsong/backend/AuthWindowController.h"

#include "Quillsong/backend/AuthWindowTestHelpers.h"
#include "Quillsong/backend/Backend.h"
#include "Quillsong/backend/BackendTestHelpers.h"
#include "Quillsong/interface/WindowTestHelpers.h"
#include "Support/Desktop.h"
#include "Support/FakeAppShell.h"
#include "Support/FakeClerkClient.h"
#include "Support/FakeConvexClient.h"
#include "Support/QmlTesting.h"
#include "Support/Screenshot.h"

#include <QQuickItem>
#include <QQuickView>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Every object of the window whose visibility follows the step.
const QStringList stepObjects = {
    QStringLiteral("authenticateButton"),
    QStringLiteral("errorText"),
    QStringLiteral("microphoneInstruction"),
    QStringLiteral("microphoneButton"),
    QStringLiteral("accessibilityInstruction"),
    QStringLiteral("accessibilityButton"),
    QStringLiteral("welcomeCard"),
};

class AuthWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        permissions = std::make_unique<AuthWindowTesting::FakePermissions>(scheduler, shell);
        controller = std::make_unique<AuthWindowController>(shell, *backend, permissions->model);
    }

    void TearDown() override {
        controller.reset();
        permissions.reset();
    }

    void setAuthenticated(bool value) {
        convex->setAuthState(value ? ConvexAuthState::authenticated(QStringLiteral("jwt"))
                                   : ConvexAuthState::unauthenticated());
        scheduler.runUntilIdle();
    }
    // Signed out, not busy, no error: a successful sign-in attempt clears the error, then the state
    // unauthenticated ends it.
    void resetAccount() {
        clerk->holdSignIn = false;
        clerk->signInResult = ClerkDone{};
        backend->signIn();
        scheduler.runUntilIdle();
        setAuthenticated(false);
    }
    // A sign-in that fails with the given error leaves it in lastError.
    void failSignIn(ClerkError error) {
        clerk->signInResult = std::move(error);
        backend->signIn();
        scheduler.runUntilIdle();
    }

    QQuickItem* root() {
        if (!controller->window())
            controller->show();
        return static_cast<QQuickView*>(controller->window())->rootObject();
    }
    QObject* find(const char* name) { return findQmlObject(root(), QString::fromLatin1(name)); }
    QStringList visibleStepObjects() {
        QStringList visible;
        for (const QString& name : stepObjects) {
            QObject* object = findQmlObject(root(), name);
            EXPECT_TRUE(object) << name.toStdString();
            if (qmlVisible(object))
                visible.append(name);
        }
        return visible;
    }

    BackendTesting::ScopedHome home;
    VirtualScheduler scheduler;
    WindowTesting::FakeBackend fake{scheduler};
    // The fake backend's parts, by the names the tests use.
    FakeAppShell& shell = fake.shell;
    FakeClerkClient* clerk = fake.clerk;
    FakeConvexClient* convex = fake.convex;
    std::unique_ptr<Backend>& backend = fake.backend;
    std::unique_ptr<AuthWindowTesting::FakePermissions> permissions;
    std::unique_ptr<AuthWindowController> controller;
};

TEST_F(AuthWindowTest, TheStepIsThePureFunctionOfTheFiveValues) {
    const QString cancel = QStringLiteral("Sign-in was canceled. Tap Authenticate to try again.");
    const struct Case {
        const char* name;
        bool authenticated, busy, failed, microphone, accessibility;
        QStringList visible;
    } cases[] = {
        {"signed out", false, false, false, false, false, {"authenticateButton"}},
        {"signed out, both granted: never a permission step",
         false,
         false,
         false,
         true,
         true,
         {"authenticateButton"}},
        {"signed out after a failed sign-in",
         false,
         false,
         true,
         true,
         true,
         {"authenticateButton", "errorText"}},
        {"signing in", false, true, false, false, true, {"authenticateButton"}},
        {"signed in, nothing granted",
         true,
         false,
         false,
         false,
         false,
         {"microphoneInstruction", "microphoneButton"}},
        {"accessibility before the microphone",
         true,
         false,
         false,
         false,
         true,
         {"microphoneInstruction", "microphoneButton"}},
        {"microphone granted",
         true,
         false,
         false,
         true,
         false,
         {"accessibilityInstruction", "accessibilityButton"}},
        {"all done", true, false, false, true, true, {"welcomeCard"}},
        {"all done, an old error is not shown", true, false, true, true, true, {"welcomeCard"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetAccount();
        permissions->grant(c.microphone, c.accessibility);
        if (c.failed)
            failSignIn(ClerkError::userCancel());
        if (c.busy) {
            clerk->holdSignIn = true;
            backend->signIn();
            scheduler.runUntilIdle();
        }
        if (c.authenticated)
            setAuthenticated(true);
        EXPECT_EQ(visibleStepObjects(), c.visible);
        if (c.failed && !c.authenticated) {
            EXPECT_EQ(qmlText(find("errorText")), cancel);
        }
        if (c.busy)
            clerk->releaseSignIn();
    }
}

TEST_F(AuthWindowTest, TheWindowMovesOnByItselfAndTheWelcomeTextsAreShownAsTheyAre) {
    permissions->grant(false, true);
    controller->show();
    EXPECT_EQ(visibleStepObjects(), QStringList{"authenticateButton"});
    setAuthenticated(true);
    EXPECT_EQ(visibleStepObjects(), (QStringList{"microphoneInstruction", "microphoneButton"}));
    EXPECT_EQ(qmlText(find("microphoneInstruction")),
              QStringLiteral("Quillsong needs your microphone to hear you."));
    permissions->grant(true, true); // granting the microphone goes straight to the welcome card
    EXPECT_EQ(visibleStepObjects(), QStringList{"welcomeCard"});
    EXPECT_EQ(qmlText(find("welcomeTitle")), QStringLiteral("Hold §"));
    EXPECT_EQ(qmlText(find("welcomeSubtitle")), QStringLiteral("Hold, speak, release, song"));
    setAuthenticated(false); // signing out goes back to the sign-in step from any step
    EXPECT_EQ(visibleStepObjects(), QStringList{"authenticateButton"});
}

TEST_F(AuthWindowTest, WhileASignInRunsTheButtonSaysSoAndTakesNoClicks) {
    controller->show();
    QObject* button = find("authenticateButton");
    EXPECT_EQ(qmlText(button), QStringLiteral("Authenticate"));
    EXPECT_TRUE(button->property("enabled").toBool());

    clerk->holdSignIn = true;
    clerk->signInResult = ClerkError::userCancel();
    QMetaObject::invokeMethod(button, "clicked");
    scheduler.runUntilIdle();
    EXPECT_EQ(clerk->signInCalls, 1);
    EXPECT_TRUE(backend->isBusy());
    EXPECT_EQ(qmlText(button), QStringLiteral("Authenticating…"));
    EXPECT_FALSE(button->property("enabled").toBool());

    // A click on the disabled capsule does nothing.
    auto* item = qobject_cast<QQuickItem*>(button);
    const QPoint centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    QTest::mouseClick(controller->window(), Qt::LeftButton, {}, centre);
    scheduler.runUntilIdle();
    EXPECT_EQ(clerk->signInCalls, 1);

    // The sign-in fails: the button is back, with the error under it.
    clerk->releaseSignIn();
    scheduler.runUntilIdle();
    EXPECT_EQ(qmlText(button), QStringLiteral("Authenticate"));
    EXPECT_TRUE(button->property("enabled").toBool());
    EXPECT_TRUE(qmlVisible(find("errorText")));

    // The whole capsule takes the clicks, up to its rounded ends.
    clerk->holdSignIn = false;
    clerk->signInResult = ClerkDone{};
    const QPoint nearEnd = item->mapToScene(QPointF(item->height() / 2, item->height() / 2)).toPoint();
    QTest::mouseClick(controller->window(), Qt::LeftButton, {}, nearEnd);
    scheduler.runUntilIdle();
    EXPECT_EQ(clerk->signInCalls, 2);
}

TEST_F(AuthWindowTest, AnErrorTextIsPlainAndCutAtTheThirdLine) {
    QString longText;
    for (int i = 0; i < 40; ++i)
        longText += QStringLiteral("<b>The sign-in service</b> could not be reached. ");
    failSignIn(ClerkError::client(ClerkError::Network, longText));
    QObject* error = find("errorText");
    ASSERT_TRUE(qmlVisible(error));
    EXPECT_EQ(qmlText(error), longText);
    EXPECT_EQ(error->property("textFormat").toInt(), int(Qt::PlainText));
    EXPECT_EQ(error->property("lineCount").toInt(), 3);
    EXPECT_TRUE(error->property("truncated").toBool());
    // Still within the window, above the bottom edge, once the layout has run.
    controller->window()->grabWindow();
    auto* item = qobject_cast<QQuickItem*>(error);
    const QRectF box = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    EXPECT_GE(box.left(), 22);
    EXPECT_LE(box.right(), 460 - 22);
    EXPECT_LE(box.bottom(), 480 - 24 + 0.5);
    saveScreenshot(*controller->window(), QStringLiteral("auth-error-three-lines"));
}

TEST_F(AuthWindowTest, TwoShowsBuildOneWindowAndOnlyAShowingFromClosedCentresIt) {
    controller->show();
    QQuickWindow* window = controller->window();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->title(), QStringLiteral("Quillsong"));
    EXPECT_EQ(window->size(), QSize(460, 480));
    EXPECT_EQ(window->minimumSize(), QSize(460, 480)); // not resizable
    EXPECT_EQ(window->maximumSize(), QSize(460, 480));
    EXPECT_TRUE(window->flags() & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(shell.activationPolicy(), AppShell::ActivationPolicy::Regular);
    EXPECT_EQ(shell.activations, 1);

    window->setPosition(31, 42); // the user moves it
    controller->show();
    EXPECT_EQ(controller->window(), window);
    EXPECT_EQ(window->position(), QPoint(31, 42));
    EXPECT_EQ(shell.activations, 2);

    // Closed (by close() or by its close button) and shown again: the same window, placed anew. No event has
    // been handled here, so it has not been on screen yet and is centred as at its first showing; where it
    // comes back to once it has been there, the desktop tests show.
    shell.setActivationPolicy(AppShell::ActivationPolicy::Accessory);
    window->close();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(shell.activationPolicy(),
              AppShell::ActivationPolicy::Accessory); // the close button changes nothing else
    controller->close();
    EXPECT_FALSE(window->isVisible());
    controller->show();
    EXPECT_EQ(controller->window(), window);
    EXPECT_TRUE(window->isVisible());
    const QRect available = window->screen()->availableGeometry();
    EXPECT_EQ(window->position(), available.center() - QPoint(230, 240));
    EXPECT_EQ(shell.activationPolicy(), AppShell::ActivationPolicy::Regular);
}

// A § press refused as signed out shows the window in answer to the press: its time goes to the application
// object, which activates the window with it, in place of an ordinary activation.
TEST_F(AuthWindowTest, AShowingInAnswerToAPressHandsThePressTimeOn) {
    controller->showAnswering(987654);
    ASSERT_TRUE(controller->window());
    EXPECT_TRUE(controller->window()->isVisible());
    EXPECT_EQ(shell.inputActivations, QList<std::uint64_t>{987654});
    EXPECT_EQ(shell.activations, 0);
    EXPECT_EQ(shell.activationPolicy(), AppShell::ActivationPolicy::Regular);

    controller->show();
    EXPECT_EQ(shell.inputActivations.size(), 1);
    EXPECT_EQ(shell.activations, 1);
}

TEST_F(AuthWindowTest, CloseBeforeAnyShowOnlySetsTheAccessoryPolicy) {
    shell.setActivationPolicy(AppShell::ActivationPolicy::Regular);
    controller->close();
    EXPECT_FALSE(controller->window());
    EXPECT_EQ(shell.activationPolicy(), AppShell::ActivationPolicy::Accessory);
    EXPECT_EQ(shell.activations, 0);
}

TEST(AuthWindowArtwork, TheWelcomePictureThenTheApplicationIconThenNothing) {
    const QUrl welcome = AuthWindowController::loadArtwork();
    EXPECT_EQ(welcome, QUrl(QStringLiteral("qrc:/quillsong/Welcome.png")));

    QTemporaryDir dir;
    const QString notAnImage = dir.filePath(QStringLiteral("Welcome.png"));
    QFile file(notAnImage);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a picture");
    file.close();
    const QUrl icon(QStringLiteral("qrc:/qt/qml/Quillsong/Views/icons/com.orvo.quillsong-64.png"));
    const QUrl missing = QUrl::fromLocalFile(dir.filePath(QStringLiteral("missing.png")));
    EXPECT_EQ(AuthWindowController::loadArtwork(missing, icon), icon);
    EXPECT_EQ(AuthWindowController::loadArtwork(QUrl::fromLocalFile(notAnImage), icon), icon);
    EXPECT_EQ(AuthWindowController::loadArtwork(missing, QUrl::fromLocalFile(notAnImage)), QUrl());
}

} // namespace
