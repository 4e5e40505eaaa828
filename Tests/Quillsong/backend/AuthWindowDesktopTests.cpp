// The sign-in window on the test desktop, over the real sign-in and backend clients against the local fake
// Clerk (with its fake Google page) and fake Convex deployment: the user presses Authenticate and the window
// turns to the next step by itself. Writes a picture of every step to <build>/screenshots/.

#include "Quillsong/backend/AuthWindowController.h"

#include "Platform/linux/QtAppShell.h"
#include "Quillsong/backend/AuthWindowTestHelpers.h"
#include "Quillsong/backend/Backend.h"
#include "Quillsong/backend/BackendTestHelpers.h"
#include "Quillsong/backend/FakeServersBackend.h"
#include "Support/Desktop.h"
#include "Support/FakeSecretStore.h"
#include "Support/FakeWorkspace.h"
#include "Support/QmlTesting.h"
#include "Support/Screenshot.h"

#include <QNetworkAccessManager>
#include <QProcess>
#include <QQuickItem>
#include <QQuickView>
#include <cstdlib>
#include <gtest/gtest.h>

namespace {

class AuthWindowDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        QUILLSONG_REQUIRE_DESKTOP();
        ASSERT_TRUE(servers.start());
        workspace.onOpen = [this](const QUrl& url) { pageUrl = url; };
        backend = BackendTesting::makeBackend(servers, scheduler, shell, secrets, workspace);
        permissions = std::make_unique<AuthWindowTesting::FakePermissions>(scheduler, shell);
        controller = std::make_unique<AuthWindowController>(shell, *backend, permissions->model);

        backend->start();
        ASSERT_TRUE(pump([&] { return backend->clerk().isLoaded(); }));
    }

    void TearDown() override {
        controller.reset();
        permissions.reset();
        backend.reset();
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
        const QByteArray location = BackendTesting::answerSignInPage(nam, servers, pageUrl, action,
                                                                     [this] { scheduler.runUntilIdle(); });
        ASSERT_FALSE(location.isEmpty());
        EXPECT_TRUE(backend->clerk().handleCallbackUrl(QUrl::fromEncoded(location)));
    }

    BackendTesting::ScopedHome home;
    BackendTesting::FakeServers servers;
    VirtualScheduler scheduler;
    QtAppShell shell;
    FakeSecretStore secrets;
    FakeWorkspace workspace;
    QUrl pageUrl;
    QNetworkAccessManager nam;
    std::unique_ptr<Backend> backend;
    std::unique_ptr<AuthWindowTesting::FakePermissions> permissions;
    std::unique_ptr<AuthWindowController> controller;
};

TEST_F(AuthWindowDesktop, PressingAuthenticateSignsInAndTheWindowTurnsToTheWelcomeCard) {
    permissions->grant(true, true);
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
    permissions->grant(false, false);
    ASSERT_TRUE(pump([&] { return visible("microphoneButton"); }));
    saveScreenshot(*controller->window(), QStringLiteral("auth-2-microphone"));
    permissions->grant(true, false);
    ASSERT_TRUE(pump([&] { return visible("accessibilityButton"); }));
    saveScreenshot(*controller->window(), QStringLiteral("auth-3-accessibility"));
}

TEST_F(AuthWindowDesktop, ACancelledSignInShowsWhyUnderAnEnabledButton) {
    permissions->grant(true, true);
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
    // The window is centred again once the window manager has framed it; the place to come back to is
    // where that leaves it, not where it first appeared.
    waitUntil([&] {
        const QPoint off = window->frameGeometry().center() - window->screen()->availableGeometry().center();
        return window->frameMargins() != QMargins() && std::abs(off.x()) <= 2 && std::abs(off.y()) <= 2;
    });
    const QPoint position = window->position();
    window->showMinimized();
    ASSERT_TRUE(waitUntil([&] { return !window->isActive(); }));
    controller->show();
    EXPECT_TRUE(waitUntil([&] { return window->isExposed() && window->isActive(); }));
    EXPECT_FALSE(window->windowStates() & Qt::WindowMinimized);
    EXPECT_EQ(window->position(), position);
}

// Moved by the user and closed, the window comes back where he left it at every later showing: after its
// close button, and after a close and a show in one go (a § press refused as signed out), before the X server
// has told Qt of the closing. Window managers that map a window they have seen before by their own reading of
// its gravity would move it a little further at each showing; there is no such drift either.
TEST_F(AuthWindowDesktop, ReopenedItComesBackWhereTheUserLeftIt) {
    showWindow();
    QWindow* window = controller->window();
    ASSERT_TRUE(waitUntil([&] { return window->isExposed() && !window->frameMargins().isNull(); }));
    ASSERT_TRUE(windowManagerCaughtUp());
    ASSERT_TRUE(dragByTitleBar(*window, QPoint(-150, -90)));
    const QPoint left = xContentPosition(window->winId());

    for (int showing = 1; showing <= 6; ++showing) {
        SCOPED_TRACE(showing);
        if (showing % 2) {
            window->close(); // its close button
            ASSERT_TRUE(waitUntil([&] { return !window->isExposed(); }));
            controller->show();
        } else {
            controller->close();
            controller->show();
        }
        // Once the window manager has handled the showing, the window is on screen where it was left.
        ASSERT_TRUE(windowManagerCaughtUp());
        waitUntil([&] { return window->isExposed() && xContentPosition(window->winId()) == left; });
        ASSERT_TRUE(windowManagerCaughtUp());
        EXPECT_TRUE(window->isExposed());
        const QPoint drift = xContentPosition(window->winId()) - left;
        EXPECT_EQ(drift, QPoint()) << "off by " << drift.x() << "," << drift.y();
    }
}

// A window manager that maps the kept window again away from where it was asked to be (mutter and marco by a
// title bar's height, i3 by its border) does so as the window appears: it is put back once it is on screen.
TEST_F(AuthWindowDesktop, ClosedAndShownAgainAtOnceItComesBackWhereverItWasMapped) {
    showWindow();
    QWindow* window = controller->window();
    const auto centred = [&] {
        const QPoint off = window->frameGeometry().center() - window->screen()->availableGeometry().center();
        return window->frameMargins() != QMargins() && std::abs(off.x()) <= 2 && std::abs(off.y()) <= 2;
    };
    ASSERT_TRUE(waitUntil(centred));

    // Such a window manager, as the window appears: its first exposure is seen here before the window's own
    // placement sees it.
    struct MapsOffCentre final : QObject {
        QWindow& window;
        bool done = false;
        explicit MapsOffCentre(QWindow& window) : window(window) {}
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Expose && window.isExposed() && !std::exchange(done, true))
                window.setPosition(window.position() + QPoint(0, -37));
            return false;
        }
    } windowManager(*window);

    controller->close();
    controller->show();
    window->installEventFilter(&windowManager);
    ASSERT_TRUE(waitUntil([&] { return windowManager.done; }));
    ASSERT_TRUE(windowManagerCaughtUp());
    EXPECT_TRUE(waitUntil(centred)) << window->frameGeometry().center().y() -
                                           window->screen()->availableGeometry().center().y();
}

} // namespace
