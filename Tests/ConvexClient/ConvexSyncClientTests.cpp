/*
 * Tests the client for a Convex deployment: how it turns the deployment URL into its sync URL, how
 * a refused URL fails mutations and ends subscriptions with Unavailable errors, and how its auth
 * state follows login and logout. A VirtualScheduler is passed in, so deferred deliveries happen
 * only when the test runs that scheduler. NoProvider supplies a fixed token, so each expected
 * authenticated state is known in advance.
 */
#include "ConvexClient/ConvexSyncClient.h"
#include "Platform/SystemLog.h"
#include "Support/VirtualScheduler.h"

#include <gtest/gtest.h>

namespace {

// Auth provider whose logins all succeed with the token "t" and whose id token is the login result
// unchanged, so the client's authenticated state carries "t".
class NoProvider final : public ConvexAuthProvider {
public:
    QCoro::Task<ConvexResult<QString>> login(TokenCallback) override { co_return QStringLiteral("t"); }
    QCoro::Task<ConvexResult<ConvexDone>> logout() override { co_return ConvexDone{}; }
    QCoro::Task<ConvexResult<QString>> loginFromCache(TokenCallback) override { co_return QStringLiteral("t"); }
    QString extractIdToken(const QString& loginResult) const override { return loginResult; }
};

} // namespace

TEST(ConvexSyncClient, UsesTlsExceptOnLoopback) {
    struct Case {
        const char* deployment;
        const char* sync; // empty: refused
    };
    const Case cases[] = {
        {"https://happy-otter-123.convex.cloud", "wss://happy-otter-123.convex.cloud/api/sync"},
        {"https://example.com/base/", "wss://example.com/base/api/sync"},
        {"http://127.0.0.1:3210", "ws://127.0.0.1:3210/api/sync"},
        {"http://127.0.0.1:3210/", "ws://127.0.0.1:3210/api/sync"},
        {"http://[::1]:3210", "ws://[::1]:3210/api/sync"},
        {"http://localhost:3210", "ws://localhost:3210/api/sync"},
        {"http://example.com", ""},
        {"http://10.0.0.1:3210", ""},
        {"ftp://127.0.0.1", ""},
    };
    VirtualScheduler scheduler;
    for (const auto& c : cases) {
        // A fresh capture for each case, so the log check sees only the line this client's
        // construction wrote.
        SystemLog::Capture log;
        ConvexSyncClient client(QUrl(QString::fromLatin1(c.deployment)), std::make_shared<NoProvider>(), scheduler);
        EXPECT_EQ(client.syncUrl().toString(), QString::fromLatin1(c.sync)) << c.deployment;
        // The refusal line must appear exactly when the expected sync URL is empty, so an accepted
        // URL logs no refusal.
        EXPECT_EQ(log.contains("refusing the deployment URL"), QByteArray(c.sync).isEmpty()) << c.deployment;
    }
}

TEST(ConvexSyncClient, ARefusedDeploymentFailsCallsAndEndsSubscriptions) {
    VirtualScheduler scheduler;
    ConvexSyncClient client(QUrl("http://example.com"), std::make_shared<NoProvider>(), scheduler);
    // waitFor runs the coroutine to its end; the refused deployment fails the mutation without any
    // connection being made.
    auto result = QCoro::waitFor(client.mutation("vocab:set", {}));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, ConvexError::Kind::Unavailable);

    std::optional<ConvexError> error;
    bool delivered = false;
    auto handle = client.subscribe(
        "vocab:get", {}, [&](const QJsonValue&) { delivered = true; }, [&](const ConvexError& e) { error = e; });
    // The error must not be delivered inside subscribe(), so the caller holds the handle before
    // any callback runs; it arrives once the scheduler runs.
    EXPECT_FALSE(error) << "never inside subscribe()";
    scheduler.runUntilIdle();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, ConvexError::Kind::Unavailable);
    EXPECT_FALSE(delivered);
}

TEST(ConvexSyncClient, AuthStateStartsUnauthenticatedAndFollowsLogInAndOut) {
    VirtualScheduler scheduler;
    ConvexSyncClient client(QUrl("http://example.com"), std::make_shared<NoProvider>(), scheduler);
    EXPECT_EQ(client.authState(), ConvexAuthState::unauthenticated());
    QList<ConvexAuthState> states;
    QObject::connect(&client, &ConvexClient::authStateChanged, [&](const ConvexAuthState& s) { states.append(s); });
    // The deployment URL is refused here, yet login still succeeds: auth state goes through
    // loading to authenticated with the provider's token.
    auto login = QCoro::waitFor(client.loginFromCache());
    ASSERT_TRUE(login.ok());
    EXPECT_EQ(states, (QList<ConvexAuthState>{ConvexAuthState::loading(), ConvexAuthState::authenticated("t")}));
    QCoro::waitFor(client.logout());
    EXPECT_EQ(states.last(), ConvexAuthState::unauthenticated());
}
