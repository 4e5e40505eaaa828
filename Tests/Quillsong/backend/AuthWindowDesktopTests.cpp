// The sign-in window on the test desktop, over the real sign-in and backend clients against the local fake
// Clerk (with its fake Google page) and fake Convex deployment: the user presses Authenticate and the window
// turns to the next step by itself. Writes a picture of every step to <build>/screenshots/.

#include "Quillsong/backend/AuthWindowController.h"

#include "ClerkClient/ClerkFrontendClient.h"
#include "ConvexClient/ConvexSyncClient.h"
#include "Platform/linux/QtAppShell.h"
#include "Quillsong/backend/Backend.h"
#include "Quillsong/backend/BackendTestHelpers.h"
#include "Quillsong/engine/PermissionsModel.h"
#include "Support/Desktop.h"
#include "Support/FakeAccessibilityTrust.h"
#include "Support/FakeMicrophoneAuthorization.h"
#include "Support/FakeSecretStore.h"
#include "Support/FakeSystemSettings.h"
#include "Support/FakeWorkspace.h"
#include "Support/LoopbackHttp.h"
#include "Support/NodeServer.h"
#include "Support/QmlTesting.h"
#include "Support/Screenshot.h"

#include <QNetworkAccessManager>
#include <QProcess>
#include <QQuickItem>
#include <QQuickView>
#include <QUrlQuery>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

class AuthWindowDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        QUILLSONG_REQUIRE_DESKTOP();
        ASSERT_TRUE(clerkServer.start());
        convexServer =
            std::make_unique<NodeServer>(QStringLiteral("convex/server.js"),
                                         QStringList{QStringLiteral("--issuer"), clerkServer.baseUrl()});
        ASSERT_TRUE(convexServer->start());
        workspace.onOpen = [this](const QUrl& url) { pageUrl = url; };

        ClerkOptions options;
        options.sessionPollInterval = 0ms;
        backend = std::make_unique<Backend>(Backend::Parts{
            .scheduler = scheduler,
            .appShell = shell,
            .clerk = std::make_unique<ClerkFrontendClient>(scheduler, secrets, workspace),
            .makeConvex =
                [this](const QUrl& url, std::shared_ptr<ConvexAuthProvider> provider) {
                    return std::make_unique<ConvexSyncClient>(url, std::move(provider), scheduler);
                },
            .clerkOptions = options,
            .convexDeploymentURL = convexServer->baseUrl(),
            .clerkPublishableKey =
                QStringLiteral("pk_test_") +
                QString::fromLatin1(
                    QStringLiteral("127.0.0.1:%1$").arg(clerkServer.port()).toLatin1().toBase64()),
        });
        permissions = makePermissions();
        controller = std::make_unique<AuthWindowController>(shell, *backend, *permissions);

        backend->start();
        ASSERT_TRUE(pump([&] { return backend->clerk().isLoaded(); }));
    }

    void TearDown() override {
        controller.reset();
        permissions.reset();
        backend.reset();
    }

    std::unique_ptr<PermissionsModel> makePermissions() {
        return std::make_unique<PermissionsModel>(
            PermissionsModel::Parts{scheduler, shell, microphone, accessibility, systemSettings});
    }
    // What the user has granted, as the permission model reads it at its next poll.
    void grant(bool microphoneGranted, bool accessibilityGranted) {
        microphone.current = microphoneGranted ? MicrophoneAuthorization::Status::Authorized
                                               : MicrophoneAuthorization::Status::NotDetermined;
        accessibility.trusted = accessibilityGranted;
        permissions->refresh();
    }

    // Runs the Qt event loop and the virtual scheduler until done() holds.
    bool pump(const std::function<bool()>& done, int timeoutMs = 10000) {
        return waitUntil(done, timeoutMs, [this] { scheduler.runUntilIdle(); });
    }

    QQuickItem* root() { return static_cast<QQuickView*>(controller->window())->rootObject(); }
    QObject* find(const char* name) { return findQmlObject(root(), QString::fromLatin1(name)); }
    bool visible(const char* name) { return qmlVisible(find(name)); }

    // Shows the window as the program does and waits until it is on the screen with the focus.
    void showWindow() {
        controller->show();
        QWindow* window = controller->window();
        ASSERT_TRUE(window);
        ASSERT_TRUE(waitUntil([&] { return window->isExposed(); }));
        ASSERT_TRUE(showFocused(*window));
    }

    // The user clicks the middle of the item with the real pointer. (No --sync: it waits for a motion that
    // never comes when the pointer is already there; the X server handles the move before the click anyway.)
    void click(const char* name) {
        auto* item = qobject_cast<QQuickItem*>(find(name));
        ASSERT_TRUE(item);
        const QPoint at = item->mapToGlobal(QPointF(item->width() / 2, item->height() / 2)).toPoint();
        ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"),
                                    {QStringLiteral("mousemove"), QString::number(at.x()),
                                     QString::number(at.y()), QStringLiteral("click"), QStringLiteral("1")}),
                  0);
    }

    // Plays the user on the fake Google page ("allow" or "cancel") and hands the callback to the client.
    void answerInBrowser(const QString& action) {
        ASSERT_TRUE(pump([&] { return pageUrl.isValid(); })) << "the browser was never opened";
        QUrlQuery form;
        form.addQueryItem(QStringLiteral("sign_in"),
                          QUrlQuery(pageUrl).queryItemValue(QStringLiteral("sign_in")));
        form.addQueryItem(QStringLiteral("action"), action);
        const HttpAnswer answer =
            httpExchange(nam, "POST", clerkServer.baseUrl() + QStringLiteral("/fake-oauth/authorize"),
                         form.toString(QUrl::FullyEncoded).toUtf8(), "application/x-www-form-urlencoded",
                         [this] { scheduler.runUntilIdle(); });
        ASSERT_FALSE(answer.location.isEmpty());
        EXPECT_TRUE(backend->clerk().handleCallbackUrl(QUrl::fromEncoded(answer.location)));
    }

    BackendTesting::ScopedHome home;
    NodeServer clerkServer{QStringLiteral("clerk/server.js")};
    std::unique_ptr<NodeServer> convexServer;
    VirtualScheduler scheduler;
    QtAppShell shell;
    FakeSecretStore secrets;
    FakeWorkspace workspace;
    FakeMicrophoneAuthorization microphone;
    FakeAccessibilityTrust accessibility;
    FakeSystemSettings systemSettings;
    QUrl pageUrl;
    QNetworkAccessManager nam;
    std::unique_ptr<Backend> backend;
    std::unique_ptr<PermissionsModel> permissions;
    std::unique_ptr<AuthWindowController> controller;
};

TEST_F(AuthWindowDesktop, PressingAuthenticateSignsInAndTheWindowTurnsToTheWelcomeCard) {
    grant(true, true);
    showWindow();
    ASSERT_TRUE(visible("authenticateButton"));
    EXPECT_FALSE(visible("welcomeCard"));
    saveScreenshot(*controller->window(), QStringLiteral("auth-1-sign-in"));

    click("authenticateButton");
    ASSERT_TRUE(pump([&] { return backend->isBusy(); }));
    EXPECT_EQ(qmlText(find("authenticateButton")), QStringLiteral("Authenticating…"));
    saveScreenshot(*controller->window(), QStringLiteral("auth-1b-authenticating"));

    answerInBrowser(QStringLiteral("allow"));
    ASSERT_TRUE(pump([&] { return visible("welcomeCard"); })) << "the window stayed on the sign-in step";
    EXPECT_TRUE(backend->isAuthenticated());
    EXPECT_FALSE(visible("authenticateButton"));
    EXPECT_FALSE(visible("microphoneButton"));
    saveScreenshot(*controller->window(), QStringLiteral("auth-4-welcome"));

    // The two permission steps, as a user who has not granted them yet sees them after signing in.
    grant(false, false);
    ASSERT_TRUE(pump([&] { return visible("microphoneButton"); }));
    saveScreenshot(*controller->window(), QStringLiteral("auth-2-microphone"));
    grant(true, false);
    ASSERT_TRUE(pump([&] { return visible("accessibilityButton"); }));
    saveScreenshot(*controller->window(), QStringLiteral("auth-3-accessibility"));
}

TEST_F(AuthWindowDesktop, ACancelledSignInShowsWhyUnderAnEnabledButton) {
    grant(true, true);
    showWindow();
    click("authenticateButton");
    ASSERT_TRUE(pump([&] { return backend->isBusy(); }));

    answerInBrowser(QStringLiteral("cancel"));
    ASSERT_TRUE(pump([&] { return visible("errorText"); }));
    EXPECT_EQ(qmlText(find("errorText")),
              QStringLiteral("Sign-in was canceled. Tap Authenticate to try again."));
    QObject* button = find("authenticateButton");
    EXPECT_EQ(qmlText(button), QStringLiteral("Authenticate"));
    EXPECT_TRUE(button->property("enabled").toBool());
    EXPECT_FALSE(backend->isAuthenticated());
    saveScreenshot(*controller->window(), QStringLiteral("auth-5-cancelled"));

    // Trying again clears the text while the new attempt runs.
    pageUrl = QUrl();
    click("authenticateButton");
    ASSERT_TRUE(pump([&] { return backend->isBusy(); }));
    EXPECT_FALSE(visible("errorText"));
}

} // namespace

namespace {

// Shown again while minimised (a § press refused as signed out, say), the window comes back in front.
TEST_F(AuthWindowDesktop, AMinimisedWindowComesBackWithTheFocus) {
    showWindow();
    QWindow* window = controller->window();
    const QPoint position = window->position();
    window->showMinimized();
    ASSERT_TRUE(waitUntil([&] { return !window->isActive(); }));
    controller->show();
    EXPECT_TRUE(waitUntil([&] { return window->isExposed() && window->isActive(); }));
    EXPECT_FALSE(window->windowStates() & Qt::WindowMinimized);
    EXPECT_EQ(window->position(), position);
}

} // namespace
