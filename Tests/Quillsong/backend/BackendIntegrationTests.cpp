// The Backend with the real sign-in and backend clients against the local fake Clerk and fake Convex
// deployment over loopback. Time the clients measure runs on a virtual clock; the network on the Qt event
// loop.

#include "Platform/SystemLog.h"
#include "Quillsong/backend/Backend.h"
#include "Quillsong/backend/BackendTestHelpers.h"
#include "Quillsong/backend/FakeServersBackend.h"
#include "Support/FakeAppShell.h"
#include "Support/FakeSecretStore.h"
#include "Support/FakeWorkspace.h"
#include "Support/LoopbackHttp.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

class BackendIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(servers.start());
        workspace.onOpen = [this](const QUrl& url) { pageUrl = url; };
        backend = BackendTesting::makeBackend(servers, scheduler, shell, secrets, workspace);
    }

    void TearDown() override {
        subscription.reset();
        backend.reset();
    }

    // Runs the Qt event loop and the virtual scheduler until done() holds.
    bool pump(const std::function<bool()>& done, int timeoutMs = 10000) {
        return waitUntil(done, timeoutMs, [this] { scheduler.runUntilIdle(); });
    }
    template <typename T> T run(QCoro::Task<T>&& task) {
        return awaitWithEvents(std::move(task), 10000, [this] { scheduler.runUntilIdle(); });
    }

    QJsonObject http(const QByteArray& method, const QString& url, const QByteArray& body = {},
                     const QByteArray& contentType = "application/json") {
        return httpExchange(nam, method, url, body, contentType, [this] { scheduler.runUntilIdle(); }).json();
    }

    // Runs the clients' clock on by steps of half a second, the network running between them, until
    // done() holds or `most` has passed; whether done() holds in the end.
    bool settleUntil(const std::function<bool()>& done, std::chrono::milliseconds most) {
        for (auto passed = 0ms; passed < most; passed += 500ms) {
            if (pump(done, 25))
                return true;
            scheduler.advance(500ms);
        }
        return pump(done, 25);
    }
    void settle(std::chrono::milliseconds time) {
        settleUntil([] { return false; }, time);
    }
    QJsonObject clerkControl(const QString& path, const QByteArray& body = "{}") {
        return http("POST", servers.clerk.baseUrl() + QStringLiteral("/_control/") + path, body);
    }
    QJsonObject convexControl(const QString& path, const QByteArray& body = "{}") {
        return http("POST", servers.convex->baseUrl() + QStringLiteral("/_control/") + path, body);
    }
    // The tokens the deployment was offered, oldest first.
    QStringList offeredTokens() {
        QStringList tokens;
        const QJsonArray messages =
            http("GET", servers.convex->baseUrl() + QStringLiteral("/_control/messages"))["messages"]
                .toArray();
        for (const auto& entry : messages) {
            const QJsonObject message = entry.toObject()["message"].toObject();
            if (message["type"] == QStringLiteral("Authenticate") &&
                message["tokenType"] == QStringLiteral("User"))
                tokens.append(message["value"].toString());
        }
        return tokens;
    }
    void signInWithTheBrowser() {
        backend->start();
        ASSERT_TRUE(pump([&] { return backend->clerk().isLoaded(); }));
        backend->signIn();
        allowInBrowser();
        ASSERT_TRUE(pump([&] { return backend->isAuthenticated(); }))
            << log.lines().join(QLatin1Char('\n')).toStdString();
    }
    bool dictationStarts() { return run(backend->startDictation(false)).has_value(); }

    // Plays the user in the browser: submits the fake Google page and hands the callback to the client.
    void allowInBrowser() {
        ASSERT_TRUE(pump([&] { return pageUrl.isValid(); }));
        const QByteArray location = BackendTesting::answerSignInPage(
            nam, servers, pageUrl, QStringLiteral("allow"), [this] { scheduler.runUntilIdle(); });
        ASSERT_FALSE(location.isEmpty());
        EXPECT_TRUE(backend->clerk().handleCallbackUrl(QUrl::fromEncoded(location)));
    }

    BackendTesting::ScopedHome home;
    SystemLog::Capture log;
    BackendTesting::FakeServers servers;
    VirtualScheduler scheduler;
    FakeAppShell shell;
    FakeSecretStore secrets;
    FakeWorkspace workspace;
    QUrl pageUrl;
    QNetworkAccessManager nam;
    std::unique_ptr<Backend> backend;
    std::unique_ptr<Backend::Subscription> subscription;
};

TEST_F(BackendIntegration, SignInDictateAndSignOut) {
    backend->start();
    ASSERT_TRUE(pump([&] { return backend->clerk().isLoaded(); }));
    EXPECT_FALSE(backend->isAuthenticated());

    backend->signIn();
    EXPECT_TRUE(backend->isBusy());
    allowInBrowser();
    ASSERT_TRUE(pump([&] { return backend->isAuthenticated() && backend->balanceCoins().has_value(); }))
        << log.lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(backend->isBusy());
    EXPECT_EQ(backend->email(), QStringLiteral("ada@example.com"));
    EXPECT_EQ(backend->balanceCoins(), 10);
    EXPECT_TRUE(log.contains(QStringLiteral("ensureAccount ok")));
    EXPECT_TRUE(log.contains(QStringLiteral("token claims: aud=convex iss=") + servers.clerk.baseUrl()));

    const std::optional<QString> id = run(backend->startDictation(false, QStringLiteral("en")));
    ASSERT_TRUE(id);
    std::optional<Backend::DictationDTO> last;
    subscription =
        backend->subscribeDictation(*id, [&](const std::optional<Backend::DictationDTO>& v) { last = v; });
    backend->pushChunk(*id, 0, QString::fromLatin1(QByteArray(3200, '\1').toBase64()));
    backend->pushChunk(*id, 1, QString::fromLatin1(QByteArray(3200, '\2').toBase64()));
    backend->endDictation(*id);
    ASSERT_TRUE(pump([&] { return last && last->status == QStringLiteral("done"); }));
    EXPECT_EQ(last->rawText, QStringLiteral("hello from the test transcriber"));
    EXPECT_EQ(last->finalText, std::nullopt);

    const QJsonArray dictations =
        http("GET", servers.convex->baseUrl() + QStringLiteral("/_control/dictations"))["dictations"]
            .toArray();
    ASSERT_EQ(dictations.size(), 1);
    const QJsonObject dictation = dictations[0].toObject();
    EXPECT_EQ(dictation["seqs"].toArray(), (QJsonArray{0, 1}));
    EXPECT_TRUE(dictation["gaps"].toArray().isEmpty());
    EXPECT_EQ(dictation["lang"].toString(), QStringLiteral("en"));
    // The finished dictation was charged: the balance follows.
    EXPECT_TRUE(pump([&] { return backend->balanceCoins() == 9; }));
    subscription.reset();

    backend->signOut();
    ASSERT_TRUE(pump([&] { return !backend->isAuthenticated(); }));
    EXPECT_EQ(backend->email(), std::nullopt);
    EXPECT_EQ(backend->balanceCoins(), std::nullopt);
    EXPECT_FALSE(backend->clerk().session());
    EXPECT_FALSE(log.contains(QStringLiteral("failed")));
}

// The sign-in service failing the "convex" token request at log-in, once and then several times in a row:
// the log-in is tried again while the session lasts, and the user dictates without signing in anew.
TEST_F(BackendIntegration, ATokenRequestThatFailsAtLogInIsTriedAgainUntilTheUserCanDictate) {
    const QString control = servers.clerk.baseUrl() + QStringLiteral("/_control/");
    const auto failTokenRequest = [&](const QByteArray& how) {
        http("POST", control + QStringLiteral("fail"), R"({"path":"/tokens/convex$",)" + how + "}");
    };
    // The client's own line for each failed request; the clock moves on only once it has seen the answer.
    const auto failuresSeen = [&] {
        return log.lines().filter(QStringLiteral("/tokens/convex: HTTP")).size();
    };

    failTokenRequest(R"("status":500)");
    backend->start();
    ASSERT_TRUE(pump([&] { return backend->clerk().isLoaded(); }));
    backend->signIn();
    allowInBrowser();
    ASSERT_TRUE(pump([&] { return failuresSeen() == 1; }));
    EXPECT_FALSE(backend->isAuthenticated());
    EXPECT_FALSE(dictationStarts());
    scheduler.advance(1s);
    ASSERT_TRUE(pump([&] { return backend->isAuthenticated(); }))
        << log.lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(dictationStarts());

    // The next launch restores the session, and the service fails three times: 500, 429 asking for 5 s, 503.
    backend.reset();
    failTokenRequest(R"("status":500)");
    failTokenRequest(R"("status":429,"code":"too_many_requests","retryAfter":5)");
    failTokenRequest(R"("status":503)");
    backend = BackendTesting::makeBackend(servers, scheduler, shell, secrets, workspace);
    backend->start();
    ASSERT_TRUE(pump([&] { return failuresSeen() == 2; }));
    scheduler.advance(1s);
    ASSERT_TRUE(pump([&] { return failuresSeen() == 3; }));
    scheduler.advance(4s); // not yet: the service asked for 5 s
    pump([] { return false; }, 100);
    EXPECT_EQ(failuresSeen(), 3);
    scheduler.advance(1s);
    ASSERT_TRUE(pump([&] { return failuresSeen() == 4; }));
    EXPECT_FALSE(backend->isAuthenticated());
    scheduler.advance(4s);
    ASSERT_TRUE(pump([&] { return backend->isAuthenticated(); }))
        << log.lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(dictationStarts());

    EXPECT_EQ(workspace.opened.size(), 1); // one sign-in in the browser, all along
    EXPECT_EQ(log.lines().filter(QStringLiteral("backend log-in failed, trying again")).size(), 2);
    EXPECT_EQ(log.lines().filter(QStringLiteral("backend log-in succeeded after 1 failed try")).size(), 1);
    EXPECT_EQ(log.lines().filter(QStringLiteral("backend log-in succeeded after 3 failed tries")).size(), 1);
}

// The sign-in service failing every request for 20 s from 42 s after the sign-in, across the token's refresh
// (8 s before its expiry) and the expiry itself, at which the deployment refuses the token, or the connection
// is lost: the refresh is tried again, the expired token is never offered again, and once the service heals
// the user dictates without signing in anew.
TEST_F(BackendIntegration, AnOutageAcrossTheRefreshAndTheExpiryOfTheTokenPassesWithoutASignOut) {
    for (const QString& atExpiry : {QStringLiteral("expireIdentity"), QStringLiteral("drop")}) {
        SCOPED_TRACE(atExpiry.toStdString());
        if (atExpiry != QStringLiteral("expireIdentity")) {
            backend.reset();
            clerkControl(QStringLiteral("reset"));
            convexControl(QStringLiteral("reset"));
            workspace.opened.clear();
            pageUrl = QUrl();
            backend = BackendTesting::makeBackend(servers, scheduler, shell, secrets, workspace);
        }
        const qsizetype offeredBefore = offeredTokens().size();
        signInWithTheBrowser();
        settle(42s);
        clerkControl(QStringLiteral("fail"), R"({"path":"/tokens","status":503,"times":100000})");
        settle(18s);
        EXPECT_TRUE(log.contains(QStringLiteral("could not refresh the identity token")));
        convexControl(atExpiry, R"({"mode":"close"})");
        settle(2s);
        clerkControl(QStringLiteral("fail/clear"));
        ASSERT_TRUE(settleUntil([&] { return offeredTokens().size() >= offeredBefore + 2; }, 70s))
            << log.lines().join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(dictationStarts());
        EXPECT_TRUE(backend->isAuthenticated());

        const QStringList offered = offeredTokens().mid(offeredBefore);
        EXPECT_EQ(offered.count(offered.first()), 1) << "the expired token was offered again";
        EXPECT_FALSE(log.contains(QStringLiteral("giving up")));
        EXPECT_EQ(workspace.opened.size(), 1);
    }
}

// The deployment refuses three tokens in a row (the client gives up on them) and then accepts again: the
// backend is logged in again from the session by itself.
TEST_F(BackendIntegration, ADeploymentThatRefusesThreeTokensAndThenAcceptsIsBackWithoutTheUser) {
    signInWithTheBrowser();
    convexControl(QStringLiteral("rejectTokens"), R"({"count":3})");
    convexControl(QStringLiteral("drop"), R"({"mode":"close"})");
    ASSERT_TRUE(settleUntil([&] { return !backend->isAuthenticated(); }, 30s))
        << log.lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("giving up on the identity token after 3 refusals")));
    ASSERT_TRUE(settleUntil([&] { return backend->isAuthenticated(); }, 10s))
        << log.lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(dictationStarts());
    EXPECT_TRUE(log.contains(QStringLiteral("backend signed out while the session lasts, logging in again")));
    EXPECT_EQ(workspace.opened.size(), 1);
}

TEST_F(BackendIntegration, ShortLivedTokensDoNotSetOffAStormOfRequests) {
    // Tokens live 10 s: never reusable with the 10 s buffer, so every fetch announces a new one.
    const QString control = servers.clerk.baseUrl() + QStringLiteral("/_control/");
    http("POST", control + QStringLiteral("config"), R"({"tokenLifetimeSec":10})");
    backend->start();
    ASSERT_TRUE(pump([&] { return backend->clerk().isLoaded(); }));
    backend->signIn();
    allowInBrowser();
    ASSERT_TRUE(pump([&] { return backend->isAuthenticated(); }));
    http("POST", control + QStringLiteral("requests/clear"));
    // One refreshed-token announcement from outside the provider sets it going.
    ASSERT_TRUE(run(backend->clerk().sessionToken(QString(), 10s, true)).ok());
    // 10 s of the clients' time, with the network running all along.
    for (int step = 0; step < 40; ++step) {
        scheduler.advance(250ms);
        pump([] { return false; }, 25);
    }
    int tokenRequests = 0;
    for (const auto& r : http("GET", control + QStringLiteral("requests"))["requests"].toArray())
        tokenRequests += r.toObject()["path"].toString().contains(QStringLiteral("/tokens")) ? 1 : 0;
    // The announcement's own request, the provider's answer to it, and a refresh about every 2 s.
    EXPECT_GE(tokenRequests, 3);
    EXPECT_LE(tokenRequests, 12);
    EXPECT_TRUE(backend->isAuthenticated());
}

} // namespace
