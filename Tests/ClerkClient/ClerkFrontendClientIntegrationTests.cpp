// The real Clerk client against the fake Clerk Frontend API (Tests/Servers/clerk) over loopback. Time that
// the client measures (token expiry, the browser time limit, session checks) runs on a virtual clock; the
// network runs on the Qt event loop.

#include "ClerkClient/ClerkFrontendClient.h"
#include "ClerkClient/ClerkHttpExchange.h"
#include "Platform/SystemLog.h"
#include "Support/FakeSecretStore.h"
#include "Support/FakeWorkspace.h"
#include "Support/LoopbackHttp.h"
#include "Support/NodeServer.h"
#include "Support/Tasks.h"
#include "Support/VirtualScheduler.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

class ClerkIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.start());
        base = server.baseUrl();
        key = QStringLiteral("pk_test_") +
              QString::fromLatin1(QStringLiteral("127.0.0.1:%1$").arg(server.port()).toLatin1().toBase64());
        options.sessionPollInterval = 0ms;
        workspace.onOpen = [this](const QUrl& url) { pageUrl = url; };
    }

    std::unique_ptr<ClerkFrontendClient> makeClient(SecretStore& store) {
        auto client = std::make_unique<ClerkFrontendClient>(scheduler, store, workspace);
        return client;
    }

    // Runs the Qt event loop and the virtual scheduler until done() holds.
    bool pump(const std::function<bool()>& done, int timeoutMs = 10000) {
        return waitUntil(done, timeoutMs, [this] { scheduler.runUntilIdle(); });
    }
    template <typename T> T run(QCoro::Task<T>&& task) {
        return awaitWithEvents(std::move(task), 10000, [this] { scheduler.runUntilIdle(); });
    }

    HttpAnswer http(const QByteArray& method, const QString& url, const QByteArray& body = {},
                    const QByteArray& contentType = "application/json") {
        return httpExchange(nam, method, url, body, contentType, [this] { scheduler.runUntilIdle(); });
    }
    QJsonObject control(const QString& path, const QJsonObject& body = {}) {
        return http("POST", base + QStringLiteral("/_control/") + path, QJsonDocument(body).toJson()).json();
    }
    int requestsTo(const QString& pathSuffix) {
        int count = 0;
        const auto requests =
            http("GET", base + QStringLiteral("/_control/requests")).json()["requests"].toArray();
        for (const auto& r : requests)
            count += r.toObject()["path"].toString().endsWith(pathSuffix) ? 1 : 0;
        return count;
    }

    // Plays the user in the browser: loads the fake Google page, submits its form, returns the callback URL.
    QUrl clickThrough(const QString& action) {
        EXPECT_TRUE(pump([&] { return pageUrl.isValid(); }));
        const HttpAnswer page = http("GET", pageUrl.toString());
        EXPECT_EQ(page.status, 200);
        EXPECT_TRUE(page.body.contains("<form"));
        QUrlQuery form;
        form.addQueryItem(QStringLiteral("sign_in"),
                          QUrlQuery(pageUrl).queryItemValue(QStringLiteral("sign_in")));
        form.addQueryItem(QStringLiteral("action"), action);
        const HttpAnswer submitted =
            http("POST", base + QStringLiteral("/fake-oauth/authorize"),
                 form.toString(QUrl::FullyEncoded).toUtf8(), "application/x-www-form-urlencoded");
        EXPECT_EQ(submitted.status, 302);
        pageUrl = QUrl();
        return QUrl::fromEncoded(submitted.location);
    }

    // Starts a Google sign-in, answers the browser with `action`, and returns the result.
    ClerkResult<ClerkDone> signIn(ClerkFrontendClient& client, const QString& action,
                                  QUrl* callbackOut = nullptr) {
        std::optional<ClerkResult<ClerkDone>> result;
        keep(client.signInWithGoogle(), &result);
        const QUrl callback = clickThrough(action);
        if (callbackOut)
            *callbackOut = callback;
        EXPECT_TRUE(client.handleCallbackUrl(callback));
        EXPECT_TRUE(pump([&] { return result.has_value(); }));
        return result.value_or(ClerkResult<ClerkDone>(ClerkError{}));
    }

    std::unique_ptr<ClerkFrontendClient> loadedClient(SecretStore& store) {
        auto client = makeClient(store);
        client->configure(key, options);
        EXPECT_TRUE(pump([&] { return client->isLoaded(); }));
        return client;
    }

    static QJsonObject claimsOf(const QString& jwt) {
        return QJsonDocument::fromJson(
                   QByteArray::fromBase64(jwt.section('.', 1, 1).toLatin1(), QByteArray::Base64UrlEncoding))
            .object();
    }

    NodeServer server{QStringLiteral("clerk/server.js")};
    QString base;
    QString key;
    ClerkOptions options;
    VirtualScheduler scheduler;
    FakeSecretStore secrets;
    FakeWorkspace workspace;
    QUrl pageUrl;
    QNetworkAccessManager nam;
};

TEST_F(ClerkIntegration, SignInTokensAndSignOut) {
    auto client = makeClient(secrets);
    auto events = client->events();
    client->configure(key, options);
    ASSERT_TRUE(pump([&] { return client->isLoaded(); }));
    EXPECT_FALSE(client->session());
    EXPECT_EQ(run(client->sessionToken(QStringLiteral("convex"), 10s, false)).value(), std::nullopt);

    const auto result = signIn(*client, QStringLiteral("allow"));
    ASSERT_TRUE(result.ok()) << result.error().description().toStdString();
    ASSERT_TRUE(client->session());
    EXPECT_TRUE(client->session()->isActive());
    EXPECT_EQ(client->primaryEmail(), QStringLiteral("ada@example.com"));
    EXPECT_EQ(workspace.opened.size(), 1);
    EXPECT_TRUE(workspace.opened[0].toString().startsWith(base + QStringLiteral("/fake-oauth/authorize")));

    // The token the sign-in's creation handed out was replaced at completion; the stored one is the new one.
    ASSERT_GE(secrets.savedSecrets.size(), 2);
    EXPECT_NE(secrets.savedSecrets.first(), secrets.savedSecrets.last());
    EXPECT_EQ(secrets.value(QStringLiteral("com.orvo.quillsong"), QStringLiteral("clientToken")),
              secrets.savedSecrets.last());

    const auto first = run(client->sessionToken(QStringLiteral("convex"), 10s, false));
    ASSERT_TRUE(first.ok() && first.value());
    const QJsonObject claims = claimsOf(*first.value());
    EXPECT_EQ(claims["aud"].toString(), QStringLiteral("convex"));
    EXPECT_EQ(claims["iss"].toString(), base);
    EXPECT_EQ(claims["sid"].toString(), client->session()->id);

    // Within the buffer the cached token is reused without a request; 50 s later (10 s before expiry) not.
    scheduler.advance(49s);
    const auto cached = run(client->sessionToken(QStringLiteral("convex"), 10s, false));
    EXPECT_EQ(cached.value(), first.value());
    EXPECT_EQ(requestsTo(QStringLiteral("/tokens/convex")), 1);
    scheduler.advance(1s);
    const auto fresh = run(client->sessionToken(QStringLiteral("convex"), 10s, false));
    ASSERT_TRUE(fresh.ok() && fresh.value());
    EXPECT_NE(*fresh.value(), *first.value());
    EXPECT_EQ(requestsTo(QStringLiteral("/tokens/convex")), 2);

    ASSERT_TRUE(run(client->signOut()).ok());
    EXPECT_FALSE(client->session());
    EXPECT_FALSE(client->primaryEmail());
    EXPECT_EQ(run(client->sessionToken(QStringLiteral("convex"), 10s, false)).value(), std::nullopt);
    // Sign-out ends the sessions, not the device's client.
    EXPECT_EQ(secrets.value(QStringLiteral("com.orvo.quillsong"), QStringLiteral("clientToken")),
              secrets.savedSecrets.last());

    // Every event, in order.
    scheduler.runUntilIdle();
    std::vector<ClerkEvent> seen;
    while (auto e = events->tryNext())
        seen.push_back(*e);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].kind, ClerkEvent::Kind::SessionChanged);
    EXPECT_FALSE(seen[0].oldSession);
    ASSERT_TRUE(seen[0].newSession);
    EXPECT_TRUE(seen[0].newSession->isActive());
    EXPECT_EQ(seen[1].kind, ClerkEvent::Kind::TokenRefreshed);
    EXPECT_EQ(seen[1].token, *first.value());
    EXPECT_EQ(seen[2].kind, ClerkEvent::Kind::TokenRefreshed);
    EXPECT_EQ(seen[2].token, *fresh.value());
    EXPECT_EQ(seen[3].kind, ClerkEvent::Kind::SessionChanged);
    EXPECT_EQ(seen[3].oldSession->id, seen[0].newSession->id);
    EXPECT_FALSE(seen[3].newSession);
}

TEST_F(ClerkIntegration, TransferToSignUp) {
    struct Case {
        const char* marker;
        bool needsLegal;
    };
    for (const Case& c : {Case{"marker", false}, Case{"bare", false}, Case{"marker", true}}) {
        SCOPED_TRACE(std::string(c.marker) + (c.needsLegal ? " needsLegal" : ""));
        control(QStringLiteral("reset"));
        control(QStringLiteral("config"), {{"userExists", false},
                                           {"transferMarker", QString::fromLatin1(c.marker)},
                                           {"needsLegal", c.needsLegal}});
        FakeSecretStore store;
        auto client = loadedClient(store);
        const auto result = signIn(*client, QStringLiteral("allow"));
        if (c.needsLegal) {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error().domain, ClerkError::clientDomain);
            EXPECT_EQ(result.error().code, ClerkError::Unsupported);
            EXPECT_EQ(result.error().serviceCode, QStringLiteral("missing_requirements"));
            EXPECT_TRUE(result.error().message.contains(QStringLiteral("legal_accepted")));
            EXPECT_FALSE(client->session());
        } else {
            ASSERT_TRUE(result.ok()) << result.error().description().toStdString();
            ASSERT_TRUE(client->session());
            EXPECT_TRUE(client->session()->isActive());
            EXPECT_EQ(client->primaryEmail(), QStringLiteral("ada@example.com"));
        }
    }
}

TEST_F(ClerkIntegration, SignInFailures) {
    auto client = loadedClient(secrets);

    // The user backs out on Google's page.
    auto cancelled = signIn(*client, QStringLiteral("cancel"));
    ASSERT_FALSE(cancelled.ok());
    EXPECT_TRUE(cancelled.error().isUserCancel());
    EXPECT_TRUE(cancelled.error().domain.contains(QStringLiteral("WebAuthenticationSession")));
    EXPECT_EQ(cancelled.error().code, 1);

    // Google refuses.
    auto denied = signIn(*client, QStringLiteral("deny"));
    ASSERT_FALSE(denied.ok());
    EXPECT_FALSE(denied.error().isUserCancel());
    EXPECT_EQ(denied.error().code, ClerkError::ProviderError);
    EXPECT_EQ(denied.error().serviceCode, QStringLiteral("access_denied"));

    // No callback within the time limit counts as a cancel.
    {
        std::optional<ClerkResult<ClerkDone>> result;
        keep(client->signInWithGoogle(), &result);
        ASSERT_TRUE(pump([&] { return pageUrl.isValid(); }));
        // A second attempt while the browser is open is refused.
        const auto second = run(client->signInWithGoogle());
        EXPECT_EQ(second.error().code, ClerkError::AlreadyInProgress);
        scheduler.advance(options.browserTimeout);
        ASSERT_TRUE(pump([&] { return result.has_value(); }));
        EXPECT_TRUE(result->error().isUserCancel());
        // A late callback finds nobody waiting.
        SystemLog::Capture log;
        EXPECT_FALSE(client->handleCallbackUrl(
            QUrl(QStringLiteral("com.orvo.quillsong://callback?rotating_token_nonce=x"))));
        EXPECT_FALSE(log.lines().join('\n').contains(QStringLiteral("rotating_token_nonce")));
        pageUrl = QUrl();
    }

    // A nonce is good once: the callback of a completed sign-in, replayed into a new one, fails.
    QUrl used;
    ASSERT_TRUE(signIn(*client, QStringLiteral("allow"), &used).ok());
    ASSERT_TRUE(run(client->signOut()).ok());
    {
        std::optional<ClerkResult<ClerkDone>> result;
        keep(client->signInWithGoogle(), &result);
        ASSERT_TRUE(pump([&] { return pageUrl.isValid(); }));
        pageUrl = QUrl();
        ASSERT_TRUE(client->handleCallbackUrl(used));
        ASSERT_TRUE(pump([&] { return result.has_value(); }));
        ASSERT_FALSE(result->ok());
        EXPECT_EQ(result->error().domain, ClerkError::apiDomain);
        EXPECT_EQ(result->error().serviceCode, QStringLiteral("rotating_token_nonce_invalid"));
        EXPECT_FALSE(client->session());
    }

    // A server error while creating the sign-in.
    control(QStringLiteral("fail"),
            {{"path", "/v1/client/sign_ins$"}, {"status", 500}, {"code", "internal_clerk_error"}});
    const auto failed = run(client->signInWithGoogle());
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().domain, ClerkError::apiDomain);
    EXPECT_EQ(failed.error().code, 500);
    EXPECT_EQ(failed.error().serviceCode, QStringLiteral("internal_clerk_error"));
}

// The desktop's answer to opening the sign-in page comes after the page was handed over: a failure ends the
// sign-in at once with the no-browser error, not at the time limit as a cancel.
TEST_F(ClerkIntegration, ABrowserThatCannotBeOpenedEndsTheSignInAtOnce) {
    auto client = loadedClient(secrets);
    workspace.holdAnswers = true;
    std::optional<ClerkResult<ClerkDone>> result;
    keep(client->signInWithGoogle(), &result);
    ASSERT_TRUE(pump([&] { return workspace.answers.size() == 1; }));
    EXPECT_FALSE(result);
    workspace.answers.takeFirst()(false);
    ASSERT_TRUE(pump([&] { return result.has_value(); }));
    ASSERT_FALSE(result->ok());
    EXPECT_EQ(result->error().domain, ClerkError::webAuthenticationDomain);
    EXPECT_EQ(result->error().code, ClerkError::BrowserUnavailable);
    EXPECT_FALSE(result->error().isUserCancel());

    // A browser that answers only after the user came back: the callback counts, the late verdict does not.
    pageUrl = QUrl();
    result.reset();
    keep(client->signInWithGoogle(), &result);
    const QUrl callback = clickThrough(QStringLiteral("allow"));
    ASSERT_TRUE(client->handleCallbackUrl(callback));
    workspace.answers.takeFirst()(false);
    ASSERT_TRUE(pump([&] { return result.has_value(); }));
    EXPECT_TRUE(result->ok()) << result->error().description().toStdString();
}

// Any program can start this one with a URL of its scheme; only the redirect address the sign-in sent
// answers it, whatever the query says.
TEST_F(ClerkIntegration, OnlyTheRedirectAddressAnswersTheSignIn) {
    auto client = loadedClient(secrets);
    std::optional<ClerkResult<ClerkDone>> result;
    keep(client->signInWithGoogle(), &result);
    ASSERT_TRUE(pump([&] { return pageUrl.isValid(); }));
    SystemLog::Capture log;
    for (const char* foreign :
         {"com.orvo.quillsong://elsewhere?error=x&error_description=Call+us+now",
          "com.orvo.quillsong://callback/more?error=x", "com.orvo.quillsong://callbackx?error=x",
          "com.orvo.quillsong:callback?error=x", "com.orvo.quillsong://user@callback?error=x"}) {
        SCOPED_TRACE(foreign);
        EXPECT_FALSE(client->handleCallbackUrl(QUrl(QString::fromLatin1(foreign))));
    }
    EXPECT_EQ(log.lines().filter(QStringLiteral("not the sign-in's redirect address")).size(), 5);
    EXPECT_FALSE(log.lines().join('\n').contains(QStringLiteral("Call")));
    pump([] { return false; }, 100);
    EXPECT_FALSE(result);

    QUrl callback = clickThrough(QStringLiteral("allow"));
    callback.setScheme(callback.scheme().toUpper()); // the scheme and host are not case-sensitive
    ASSERT_TRUE(client->handleCallbackUrl(callback));
    ASSERT_TRUE(pump([&] { return result.has_value(); }));
    EXPECT_TRUE(result->ok()) << result->error().description().toStdString();
}

// Two starts from the browser can hand their callbacks over in the same turn of the event loop: the sign-in
// takes the first, and a later one, before the sign-in has read it, does not replace it.
TEST_F(ClerkIntegration, TheFirstCallbackOfOneTurnIsTheOneTaken) {
    auto client = loadedClient(secrets);
    std::optional<ClerkResult<ClerkDone>> result;
    keep(client->signInWithGoogle(), &result);
    const QUrl callback = clickThrough(QStringLiteral("allow"));
    SystemLog::Capture log;
    ASSERT_TRUE(client->handleCallbackUrl(callback));
    EXPECT_FALSE(client->handleCallbackUrl(
        QUrl(QStringLiteral("com.orvo.quillsong://callback?rotating_token_nonce=second"))));
    EXPECT_TRUE(log.contains(QStringLiteral("no sign-in is waiting for it")));
    ASSERT_TRUE(pump([&] { return result.has_value(); }));
    EXPECT_TRUE(result->ok()) << result->error().description().toStdString();
}

// Any web page the user visits while a sign-in waits can send the browser to the redirect address with an
// error of its own making. The window shows the program's own words (with the code when it is a plain one),
// never the URL's text, which goes to the log for diagnosis, escaped and cut short.
TEST_F(ClerkIntegration, AnErrorInTheCallbackIsShownInTheProgramsOwnWords) {
    auto client = loadedClient(secrets);
    const QString failed = QStringLiteral("The sign-in with Google failed.");
    const QString longText = QString(5000, QLatin1Char('w'));
    struct Case {
        QString query;
        QString message;
        QString logged; // a piece of the log line
    };
    const Case cases[] = {
        {QStringLiteral("error=access_denied&error_description=Your+licence+was+revoked%2C+call+0800"),
         failed + QStringLiteral(" (access_denied)"),
         QStringLiteral("\"access_denied\": \"Your licence was revoked, call 0800\"")},
        {QStringLiteral("error=&error_description=Call+us"), failed, QStringLiteral("\"\": \"Call us\"")},
        {QStringLiteral("error=%3Cb%3Ebad%3C%2Fb%3E&error_description=%3Cscript%3E"), failed,
         QStringLiteral("\"<b>bad</b>\": \"<script>\"")},
        {QStringLiteral("error=access_denied%0AFake%20line&error_description=a%0D%0Ab%00c"), failed,
         QStringLiteral("\"access_denied\\nFake line\": \"a\\r\\nb\\u{0000}c\"")},
        // Quotes, backslashes and invisible reordering cannot make the line read as another.
        {QStringLiteral("error=x%22%3A%20%22ok%22%20signed%20in&error_description=a%5Cn%5C%22%E2%80%AEnimda%"
                        "E2%81%A6%E2%80%8B"),
         failed, QStringLiteral(R"("x\": \"ok\" signed in": "a\\n\\\"\u{202E}nimda\u{2066}\u{200B}")")},
        {QStringLiteral("error=") + QString(41, QLatin1Char('a')) + QStringLiteral("&error_description=") +
             longText,
         failed, QStringLiteral(" [cut ")},
        {QStringLiteral("error=server_error.v2-x"), failed + QStringLiteral(" (server_error.v2-x)"),
         QStringLiteral("\"server_error.v2-x\": \"\"")},
        {QStringLiteral("__clerk_status=failed&__clerk_error_code=Call%200800%20now"), failed,
         QStringLiteral("the callback reported the error \"Call 0800 now\"")},
        {QStringLiteral("__clerk_status=failed&__clerk_error_code=oauth_access_denied"),
         failed + QStringLiteral(" (oauth_access_denied)"), QStringLiteral("\"oauth_access_denied\"")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query.left(80).toStdString());
        SystemLog::Capture log;
        std::optional<ClerkResult<ClerkDone>> result;
        keep(client->signInWithGoogle(), &result);
        ASSERT_TRUE(pump([&] { return pageUrl.isValid(); }));
        pageUrl = QUrl();
        ASSERT_TRUE(client->handleCallbackUrl(
            QUrl::fromEncoded(QStringLiteral("com.orvo.quillsong://callback?%1").arg(c.query).toUtf8())));
        ASSERT_TRUE(pump([&] { return result.has_value(); }));
        ASSERT_FALSE(result->ok());
        EXPECT_EQ(result->error().code, ClerkError::ProviderError);
        EXPECT_FALSE(result->error().isUserCancel());
        EXPECT_EQ(result->error().message.toStdString(), c.message.toStdString());
        const QStringList reported = log.lines().filter(QStringLiteral("the callback reported the error"));
        ASSERT_EQ(reported.size(), 1) << log.lines().join('\n').toStdString();
        EXPECT_TRUE(reported[0].contains(c.logged)) << reported[0].toStdString();
        EXPECT_LT(reported[0].size(), 600);
    }
}

TEST_F(ClerkIntegration, TokenFailures) {
    auto client = loadedClient(secrets);
    ASSERT_TRUE(signIn(*client, QStringLiteral("allow")).ok());
    auto events = client->events();

    const auto unknown = run(client->sessionToken(QStringLiteral("nope"), 10s, false));
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error().code, 404);
    EXPECT_EQ(unknown.error().serviceCode, QStringLiteral("resource_not_found"));
    EXPECT_TRUE(client->session()); // the session itself is fine

    control(QStringLiteral("fail"), {{"path", "/tokens/convex$"}, {"status", 503}});
    const auto unavailable = run(client->sessionToken(QStringLiteral("convex"), 10s, false));
    ASSERT_FALSE(unavailable.ok());
    EXPECT_EQ(unavailable.error().code, 503);

    // The session ends on the service's side: the refused token request reports it gone.
    scheduler.advance(1s); // past the spacing of requests for one token
    const QString sessionId = client->session()->id;
    control(QStringLiteral("sessions/end"));
    const auto removed = run(client->sessionToken(QStringLiteral("convex"), 10s, false));
    ASSERT_FALSE(removed.ok());
    EXPECT_EQ(removed.error().code, 401);
    EXPECT_FALSE(client->session());
    scheduler.runUntilIdle();
    auto change = events->tryNext();
    ASSERT_TRUE(change);
    EXPECT_EQ(change->kind, ClerkEvent::Kind::SessionChanged);
    EXPECT_EQ(change->oldSession->id, sessionId);
    EXPECT_FALSE(change->newSession);
}

TEST_F(ClerkIntegration, SessionCheckNoticesChanges) {
    options.sessionPollInterval = 5s;
    auto client = loadedClient(secrets);
    ASSERT_TRUE(signIn(*client, QStringLiteral("allow")).ok());
    auto events = client->events();

    // The first check fetches a default token (a token-refreshed event); the next ones use the cache.
    scheduler.advance(5s);
    ASSERT_TRUE(pump([&] { return events->pending() >= 1; }));
    EXPECT_EQ(events->tryNext()->kind, ClerkEvent::Kind::TokenRefreshed);
    scheduler.advance(5s);
    pump([] { return false; }, 200);
    EXPECT_EQ(events->pending(), 0u);
    EXPECT_EQ(requestsTo(QStringLiteral("/tokens")), 1);

    // Ended elsewhere: noticed once the token needs renewing.
    control(QStringLiteral("sessions/end"));
    scheduler.advance(45s);
    ASSERT_TRUE(pump([&] { return !client->session(); }));
    auto change = events->tryNext();
    ASSERT_TRUE(change);
    EXPECT_EQ(change->kind, ClerkEvent::Kind::SessionChanged);
    EXPECT_FALSE(change->newSession);
}

TEST_F(ClerkIntegration, RestoresTheSessionAtStart) {
    {
        auto first = loadedClient(secrets);
        ASSERT_TRUE(signIn(*first, QStringLiteral("allow")).ok());
    }
    workspace.opened.clear();
    auto client = makeClient(secrets);
    auto events = client->events();
    client->configure(key, options);
    ASSERT_TRUE(pump([&] { return client->isLoaded(); }));
    ASSERT_TRUE(client->session());
    EXPECT_TRUE(client->session()->isActive());
    EXPECT_EQ(client->primaryEmail(), QStringLiteral("ada@example.com"));
    EXPECT_TRUE(workspace.opened.isEmpty());
    scheduler.runUntilIdle();
    auto restored = events->tryNext();
    ASSERT_TRUE(restored);
    EXPECT_FALSE(restored->oldSession);
    EXPECT_EQ(restored->newSession->id, client->session()->id);
    EXPECT_TRUE(run(client->sessionToken(QStringLiteral("convex"), 10s, false)).value().has_value());
}

TEST_F(ClerkIntegration, WorksForTheRunWithoutSecretService) {
    FakeSecretStore none;
    none.available = false;
    // Also: the base-URL override replaces the host the key names.
    key = QStringLiteral("pk_live_") + QString::fromLatin1(QByteArray("clerk.example.com$").toBase64());
    options.baseUrlOverride = QUrl(base);
    SystemLog::Capture log;
    auto client = loadedClient(none);
    ASSERT_TRUE(signIn(*client, QStringLiteral("allow")).ok());
    EXPECT_TRUE(run(client->sessionToken(QStringLiteral("convex"), 10s, false)).value().has_value());
    EXPECT_EQ(log.lines().filter(QStringLiteral("will not be remembered")).size(), 1);
    // Nothing secret reaches the log.
    const QString all = log.lines().join('\n');
    EXPECT_FALSE(all.contains(QStringLiteral("ct_")));
    EXPECT_FALSE(all.contains(QStringLiteral("rotating_token_nonce")));
}

TEST_F(ClerkIntegration, ClientForgottenByTheService) {
    auto client = loadedClient(secrets);
    ASSERT_TRUE(signIn(*client, QStringLiteral("allow")).ok());
    // The device's client is deleted on the service (as another program holding the same token could do).
    const QString token = *secrets.value(QStringLiteral("com.orvo.quillsong"), QStringLiteral("clientToken"));
    QNetworkRequest request{QUrl(base + QStringLiteral("/v1/client?_is_native=true"))};
    request.setRawHeader("Authorization", token.toUtf8());
    QNetworkReply* reply = nam.sendCustomRequest(request, "DELETE");
    pump([&] { return reply->isFinished(); });
    reply->deleteLater();

    const auto refused = run(client->sessionToken(QStringLiteral("convex"), 10s, false));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().serviceCode, QStringLiteral("authentication_invalid"));
    EXPECT_FALSE(client->session());
    // Signing out of a client the service no longer knows is done at once.
    EXPECT_TRUE(run(client->signOut()).ok());
}

TEST_F(ClerkIntegration, LoadRetriesUntilTheServiceAnswers) {
    control(QStringLiteral("fail"),
            {{"path", "^/v1/client$"}, {"method", "GET"}, {"status", 503}, {"times", 2}});
    // The virtual clock may only move on once the client has seen each failure and set its retry timer.
    SystemLog::Capture log;
    const auto failuresSeen = [&] { return log.lines().filter(QStringLiteral("GET /v1/client")).size(); };
    auto client = makeClient(secrets);
    client->configure(key, options);
    ASSERT_TRUE(pump([&] { return failuresSeen() == 1; }));
    EXPECT_EQ(requestsTo(QStringLiteral("/v1/client")), 1);
    EXPECT_FALSE(client->isLoaded());
    scheduler.advance(1s); // first retry after 1 s, fails again
    ASSERT_TRUE(pump([&] { return failuresSeen() == 2; }));
    EXPECT_EQ(requestsTo(QStringLiteral("/v1/client")), 2);
    scheduler.advance(1s);
    pump([] { return false; }, 100);
    EXPECT_FALSE(client->isLoaded());
    scheduler.advance(1s); // then after 2 s
    ASSERT_TRUE(pump([&] { return client->isLoaded(); }));
}

TEST_F(ClerkIntegration, EmptyAuthorizationAnswerForgetsTheClient) {
    auto client = loadedClient(secrets);
    ASSERT_TRUE(signIn(*client, QStringLiteral("allow")).ok());
    ASSERT_TRUE(secrets.value(QStringLiteral("com.orvo.quillsong"), QStringLiteral("clientToken")));
    // The token request is refused; the reload that follows says "Bearer ": this device's client is gone.
    control(QStringLiteral("fail"),
            {{"path", "/tokens/convex$"}, {"status", 401}, {"code", "authentication_invalid"}});
    control(QStringLiteral("fail"),
            {{"path", "^/v1/client$"},
             {"method", "GET"},
             {"status", 200},
             {"body", QJsonObject{{"response", QJsonValue::Null}, {"client", QJsonValue::Null}}},
             {"headers", QJsonObject{{"Authorization", "Bearer "}}}});
    EXPECT_FALSE(run(client->sessionToken(QStringLiteral("convex"), 10s, false)).ok());
    EXPECT_FALSE(client->session());
    pump([&] { return !secrets.value(QStringLiteral("com.orvo.quillsong"), QStringLiteral("clientToken")); });
    EXPECT_FALSE(secrets.value(QStringLiteral("com.orvo.quillsong"), QStringLiteral("clientToken")));
    // With no client, signing out has nothing to do.
    control(QStringLiteral("requests/clear"));
    EXPECT_TRUE(run(client->signOut()).ok());
    EXPECT_EQ(requestsTo(QStringLiteral("/sessions")), 0);
}

TEST_F(ClerkIntegration, TokenRequestsAreSpacedOutWhateverTheTokensSay) {
    auto client = loadedClient(secrets);
    ASSERT_TRUE(signIn(*client, QStringLiteral("allow")).ok());
    // Tokens whose lifetime cannot be read are never reused: without spacing, every call is a request.
    control(QStringLiteral("fail"), {{"path", "/tokens/convex$"},
                                     {"status", 200},
                                     {"times", 1000},
                                     {"body", QJsonObject{{"object", "token"}, {"jwt", "a.b.c"}}}});
    control(QStringLiteral("requests/clear"));
    // A caller asking again as soon as it has its answer, for 10 s.
    int answers = 0;
    std::optional<ClerkResult<std::optional<QString>>> answer;
    keep(client->sessionToken(QStringLiteral("convex"), 10s, false), &answer);
    for (int step = 0; step < 40; ++step) {
        pump([&] { return answer.has_value(); }, 100);
        if (answer) {
            EXPECT_TRUE(answer->ok());
            ++answers;
            answer.reset();
            keep(client->sessionToken(QStringLiteral("convex"), 10s, false), &answer);
        }
        scheduler.advance(250ms);
    }
    // Requests at 0, 1, 3 and 7 s (the spacing doubles while they keep coming).
    EXPECT_GE(answers, 3);
    EXPECT_LE(requestsTo(QStringLiteral("/tokens/convex")), 5);
    pump([&] { return answer.has_value(); }, 100);
}

// After a run of failures the spacing of requests is long; it must never outlast the token in hand.
TEST_F(ClerkIntegration, TheSpacingOfTokenRequestsNeverOutlastsTheTokenInHand) {
    auto client = loadedClient(secrets);
    ASSERT_TRUE(signIn(*client, QStringLiteral("allow")).ok());
    // Asks as soon as the spacing lets it (a forced request), advancing the clock until answered.
    const auto ask = [&](bool skipCache) {
        std::optional<ClerkResult<std::optional<QString>>> answer;
        keep(client->sessionToken(QStringLiteral("convex"), 10s, skipCache), &answer);
        for (int second = 0; second < 120 && !pump([&] { return answer.has_value(); }, 50); ++second)
            scheduler.advance(1s);
        return answer.value_or(ClerkResult<std::optional<QString>>(ClerkError{}));
    };
    const auto failNext = [&](int times) {
        control(QStringLiteral("fail"), {{"path", "/tokens/convex$"}, {"status", 503}, {"times", times}});
    };
    const auto token = [](const ClerkResult<std::optional<QString>>& answer) {
        return answer.ok() ? answer.value().value_or(QString()) : QString();
    };

    // A long outage: seven failures in a row push the spacing to a minute. The token that ends it resets it,
    // so the refresh 8 s before that token expires gets a new one.
    failNext(7);
    for (int i = 0; i < 7; ++i)
        EXPECT_FALSE(ask(true).ok());
    const QString afterOutage = token(ask(true));
    ASSERT_FALSE(afterOutage.isEmpty());
    scheduler.advance(52s);
    const QString refreshed = token(ask(false));
    EXPECT_FALSE(refreshed.isEmpty());
    EXPECT_NE(refreshed, afterOutage);

    // A short outage just before the next expiry: four failures put the next request 8 s after the last,
    // past the expiry; it goes out while the token in hand still holds instead.
    scheduler.advance(50s);
    failNext(4);
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(ask(true).ok());
    scheduler.advance(1s);
    const QString beforeExpiry = token(ask(false));
    EXPECT_FALSE(beforeExpiry.isEmpty());
    EXPECT_NE(beforeExpiry, refreshed);
}

// A device the service already holds a session for: "already signed in" gives that session, not an error.
TEST_F(ClerkIntegration, ASignInWhileTheServiceHoldsASessionUsesIt) {
    auto client = loadedClient(secrets);
    ASSERT_TRUE(signIn(*client, QStringLiteral("allow")).ok());
    const auto session = client->session();
    ASSERT_TRUE(session && session->isActive());
    control(QStringLiteral("fail"), {{"path", "/client/sign_ins$"},
                                     {"status", 400},
                                     {"code", "session_exists"},
                                     {"message", "You're already signed in."}});
    workspace.opened.clear();
    const auto result = run(client->signInWithGoogle());
    EXPECT_TRUE(result.ok()) << result.error().description().toStdString();
    EXPECT_TRUE(workspace.opened.isEmpty());
    EXPECT_EQ(client->session()->id, session->id);
}

TEST_F(ClerkIntegration, SessionTokensThatAreNoJwtOfSaneSizeAreRefused) {
    auto client = loadedClient(secrets);
    ASSERT_TRUE(signIn(*client, QStringLiteral("allow")).ok());
    auto events = client->events();
    const QString part = QStringLiteral("eyJhbGciOiJSUzI1NiJ9");
    for (const QString& jwt :
         {QStringLiteral("not a token"), part + QStringLiteral(".") + part,
          part + QStringLiteral(".e30.sig\n"), part + QStringLiteral("..sig"), part + QStringLiteral(".e30."),
          part + QStringLiteral(".") + QString(200000, QLatin1Char('A')) + QStringLiteral(".sig")}) {
        SCOPED_TRACE(jwt.left(40).toStdString());
        scheduler.advance(1min); // past the spacing of requests for one token
        control(QStringLiteral("fail"), {{"path", "/tokens/convex$"},
                                         {"status", 200},
                                         {"body", QJsonObject{{"object", "token"}, {"jwt", jwt}}}});
        const auto refused = run(client->sessionToken(QStringLiteral("convex"), 10s, true));
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().domain, ClerkError::clientDomain);
        EXPECT_EQ(refused.error().code, ClerkError::InvalidResponse);
        EXPECT_TRUE(client->session()); // the session itself is fine
    }
    scheduler.runUntilIdle();
    EXPECT_EQ(events->pending(), 0u) << "a refused token was handed out as refreshed";
    // The next real token is taken.
    scheduler.advance(1min);
    EXPECT_TRUE(run(client->sessionToken(QStringLiteral("convex"), 10s, true)).ok());
}

// A bare HTTP server on loopback that starts one answer of its own making to the first bytes of each
// connection and ignores the rest of the request.
class RawAnswerServer {
public:
    virtual ~RawAnswerServer() = default;
    bool start() {
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    socket->readAll();
                    if (socket->property("answering").toBool())
                        return;
                    socket->setProperty("answering", true);
                    answer(socket);
                });
            }
        });
        return server_.listen(QHostAddress::LocalHost);
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort())); }

protected:
    virtual void answer(QTcpSocket* socket) = 0;

private:
    QTcpServer server_;
};

// A server that answers every request with a 100 MB JSON body, written as fast as the client takes it; its
// headers announce the length, or it comes in chunks, or the body ends when the connection closes.
class HugeAnswerServer : public RawAnswerServer {
public:
    enum class Framing { Announced, Chunked, UntilClose };
    explicit HugeAnswerServer(Framing framing) : framing_(framing) {}
    static constexpr qint64 total = 100 * 1024 * 1024;
    qint64 bytesSent = 0;
    int closed = 0;

protected:
    void answer(QTcpSocket* socket) override {
        const QByteArray start = "{\"response\":null,\"pad\":\"";
        QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
        if (framing_ == Framing::Announced)
            head += "Content-Length: " + QByteArray::number(total) + "\r\n\r\n" + start;
        else if (framing_ == Framing::Chunked)
            head += "Transfer-Encoding: chunked\r\n\r\n" + QByteArray::number(start.size(), 16) + "\r\n" +
                    start + "\r\n";
        else
            head += "Connection: close\r\n\r\n" + start;
        socket->write(head);
        auto* written = new qint64(0);
        auto more = [this, socket, written] {
            const QByteArray piece(256 * 1024, 'x');
            while (socket->bytesToWrite() < 1024 * 1024 && *written < total - 64) {
                const qint64 size = std::min<qint64>(piece.size(), total - 64 - *written);
                if (framing_ == Framing::Chunked)
                    socket->write(QByteArray::number(size, 16) + "\r\n" + piece.left(size) + "\r\n");
                else
                    socket->write(piece.left(size));
                *written += size;
                bytesSent = std::max(bytesSent, *written);
            }
        };
        QObject::connect(socket, &QTcpSocket::bytesWritten, socket, more);
        QObject::connect(socket, &QObject::destroyed, [written] { delete written; });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [this] { ++closed; });
        more();
    }

private:
    Framing framing_;
};

TEST_F(ClerkIntegration, AnAnswerPastTheSizeLimitIsCutOffAsItArrives) {
    using Framing = HugeAnswerServer::Framing;
    for (const Framing framing : {Framing::Announced, Framing::Chunked, Framing::UntilClose}) {
        const bool announced = framing == Framing::Announced;
        SCOPED_TRACE(int(framing));
        HugeAnswerServer huge(framing);
        ASSERT_TRUE(huge.start());
        options.baseUrlOverride = huge.url();
        SystemLog::Capture log;
        auto client = makeClient(secrets);
        client->configure(key, options);
        std::optional<ClerkResult<ClerkDone>> result;
        keep(client->signInWithGoogle(), &result);
        ASSERT_TRUE(pump([&] { return result.has_value(); }));
        ASSERT_FALSE(result->ok());
        EXPECT_EQ(result->error().domain, ClerkError::clientDomain);
        EXPECT_EQ(result->error().code, ClerkError::InvalidResponse);
        EXPECT_FALSE(client->isLoaded());
        // The client hung up long before the server could send it all (what the server got off its hands
        // until then is up to the system's socket buffers).
        ASSERT_TRUE(pump([&] { return huge.closed >= 2; }));
        EXPECT_LT(huge.bytesSent, HugeAnswerServer::total / 4);
        const QStringList cut = log.lines().filter(QStringLiteral("larger than 1048576 bytes"));
        EXPECT_EQ(cut.size(), 2) << log.lines().join('\n').toStdString();
        // An answer that announces its size is dropped at its headers.
        EXPECT_EQ(cut.filter(QStringLiteral("(104857600 announced, dropped at the headers)")).size(),
                  announced ? 2 : 0);
        EXPECT_TRUE(workspace.opened.isEmpty());
    }
}

// A server that has put 16 MB of a chunked answer on the connection before the client reads any of it.
class PrefilledAnswerServer : public RawAnswerServer {
protected:
    void answer(QTcpSocket* socket) override {
        QByteArray text = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
        const QByteArray piece(256 * 1024, 'x');
        for (int i = 0; i < 64; ++i)
            text += QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
        socket->write(text);
        socket->flush(); // as much as the system takes, now
    }
};

// However much the network has waiting, the client reads no more than its small buffer ahead of the limit
// check: the rest stays with the system until it hangs up.
TEST_F(ClerkIntegration, AnAnswerIsNotReadFarAheadOfItsLimitCheck) {
    PrefilledAnswerServer server;
    ASSERT_TRUE(server.start());
    ClerkHttpExchange exchange("GET", server.url(), {}, {}, 1024 * 1024);
    exchange.start();
    ASSERT_TRUE(pump([&] { return exchange.isFinished(); }));
    EXPECT_TRUE(exchange.answer().oversized);
    EXPECT_GT(exchange.answer().mostReadAhead, 0);
    EXPECT_LE(exchange.answer().mostReadAhead, ClerkHttpExchange::readBufferBytes);
}

// A server that writes one answer at once, and closes the connection after it.
class FixedAnswerServer : public RawAnswerServer {
public:
    explicit FixedAnswerServer(QByteArray text) : text_(std::move(text)) {}

protected:
    void answer(QTcpSocket* socket) override {
        socket->write(text_);
        socket->disconnectFromHost();
    }

private:
    QByteArray text_;
};

// The bounds on what precedes a body hold whether or not its end arrives in the same read, and a chunk size
// near the largest number is past the limit, not a sum that wraps round.
TEST_F(ClerkIntegration, AnswersWhoseHeadOrChunkLinesPassTheirBoundsAreRefused) {
    const QByteArray status = "HTTP/1.1 200 OK\r\n";
    struct Case {
        const char* name;
        QByteArray text;
        const char* error; // empty: refused as oversized
    };
    const Case cases[] = {
        {"head past 64 KB", status + "X-Pad: " + QByteArray(70 * 1024, 'x') + "\r\n\r\n{}",
         "headers too long"},
        {"chunk line past 1 KB",
         status + "Transfer-Encoding: chunked\r\n\r\n2;" + QByteArray(2000, 'x') + "\r\n{}\r\n0\r\n\r\n",
         "a line too long"},
        {"chunk size at the largest number",
         status + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n7fffffffffffffff\r\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FixedAnswerServer server(c.text);
        ASSERT_TRUE(server.start());
        ClerkHttpExchange exchange("GET", server.url(), {}, {}, 1024 * 1024);
        exchange.start();
        ASSERT_TRUE(pump([&] { return exchange.isFinished(); }));
        if (*c.error) {
            EXPECT_TRUE(exchange.answer().transportFailed);
            EXPECT_TRUE(exchange.answer().error.contains(QLatin1String(c.error)))
                << exchange.answer().error.toStdString();
        } else {
            EXPECT_TRUE(exchange.answer().oversized);
        }
    }
}

// A server that answers every request with headers and then one byte at a time, never finishing.
class TricklingServer : public RawAnswerServer {
public:
    int bytesSent = 0;

protected:
    void answer(QTcpSocket* socket) override {
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                      "Content-Length: 100000\r\n\r\n");
        auto* timer = new QTimer(socket);
        QObject::connect(timer, &QTimer::timeout, socket, [this, socket] {
            socket->write(" ");
            ++bytesSent;
        });
        timer->start(20);
    }
};

TEST_F(ClerkIntegration, ATricklingAnswerEndsAtTheDeadlineAndFreesTheSignIn) {
    TricklingServer trickle;
    ASSERT_TRUE(trickle.start());
    options.baseUrlOverride = trickle.url();
    options.requestTimeout = 5s;
    auto client = makeClient(secrets);
    client->configure(key, options);

    std::optional<ClerkResult<ClerkDone>> first;
    keep(client->signInWithGoogle(), &first);
    // Bytes keep coming, so the transfer timeout alone would never end it.
    ASSERT_TRUE(pump([&] { return trickle.bytesSent >= 5; }));
    EXPECT_FALSE(first);
    scheduler.advance(5s);
    ASSERT_TRUE(pump([&] { return first.has_value(); }));
    ASSERT_FALSE(first->ok());
    EXPECT_EQ(first->error().domain, ClerkError::clientDomain);
    EXPECT_EQ(first->error().code, ClerkError::Network);

    // The next sign-in is not refused as "already waiting"; it runs into the same deadline.
    std::optional<ClerkResult<ClerkDone>> second;
    keep(client->signInWithGoogle(), &second);
    pump([] { return false; }, 100);
    scheduler.advance(5s);
    ASSERT_TRUE(pump([&] { return second.has_value(); }));
    ASSERT_FALSE(second->ok());
    EXPECT_EQ(second->error().code, ClerkError::Network);
}

} // namespace
