// The Backend with the real sign-in and backend clients against the local fake Clerk and fake Convex
// deployment over loopback. Time the clients measure runs on a virtual clock; the network on the Qt event
// loop.

#include "ClerkClient/ClerkFrontendClient.h"
#include "ConvexClient/ConvexSyncClient.h"
#include "Platform/SystemLog.h"
#include "Quillsong/backend/Backend.h"
#include "Quillsong/backend/BackendTestHelpers.h"
#include "Support/FakeAppShell.h"
#include "Support/FakeSecretStore.h"
#include "Support/FakeWorkspace.h"
#include "Support/LoopbackHttp.h"
#include "Support/NodeServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrlQuery>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

class BackendIntegration : public ::testing::Test {
protected:
    void SetUp() override {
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
                     const QByteArray& contentType = "application/json", QByteArray* location = nullptr) {
        const HttpAnswer answer =
            httpExchange(nam, method, url, body, contentType, [this] { scheduler.runUntilIdle(); });
        if (location)
            *location = answer.location;
        return answer.json();
    }

    // Plays the user in the browser: submits the fake Google page and hands the callback to the client.
    void allowInBrowser() {
        ASSERT_TRUE(pump([&] { return pageUrl.isValid(); }));
        QUrlQuery form;
        form.addQueryItem(QStringLiteral("sign_in"),
                          QUrlQuery(pageUrl).queryItemValue(QStringLiteral("sign_in")));
        form.addQueryItem(QStringLiteral("action"), QStringLiteral("allow"));
        QByteArray location;
        http("POST", clerkServer.baseUrl() + QStringLiteral("/fake-oauth/authorize"),
             form.toString(QUrl::FullyEncoded).toUtf8(), "application/x-www-form-urlencoded", &location);
        ASSERT_FALSE(location.isEmpty());
        EXPECT_TRUE(backend->clerk().handleCallbackUrl(QUrl::fromEncoded(location)));
    }

    BackendTesting::ScopedHome home;
    SystemLog::Capture log;
    NodeServer clerkServer{QStringLiteral("clerk/server.js")};
    std::unique_ptr<NodeServer> convexServer;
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
    EXPECT_TRUE(log.contains(QStringLiteral("token claims: aud=convex iss=") + clerkServer.baseUrl()));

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
        http("GET", convexServer->baseUrl() + QStringLiteral("/_control/dictations"))["dictations"].toArray();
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

TEST_F(BackendIntegration, ShortLivedTokensDoNotSetOffAStormOfRequests) {
    // Tokens live 10 s: never reusable with the 10 s buffer, so every fetch announces a new one.
    const QString control = clerkServer.baseUrl() + QStringLiteral("/_control/");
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
