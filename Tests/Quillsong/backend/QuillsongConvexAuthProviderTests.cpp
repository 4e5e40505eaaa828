/*
 * Exercises QuillsongConvexAuthProvider, which turns the sign-in service's session into backend
 * tokens. loginFromCache asks the service for a token of the "convex" template and, on success,
 * leaves a listener that hands each refreshed token to the latest callback; logout signs out and
 * stops that listener. startSessionSync follows session changes and logs the attached backend
 * client in or out. It also retries a log-in that failed in a way that may pass, with growing
 * pauses. All waiting runs on a VirtualScheduler, so tests move time with runUntilIdle and
 * advance, while FakeClerkClient and FakeConvexClient record calls and give scripted answers.
 */
#include "Quillsong/backend/QuillsongConvexAuthProvider.h"

#include "ConvexClient/ConvexSyncClient.h"
#include "Platform/SystemLog.h"
#include "Quillsong/backend/BackendTestHelpers.h"
#include "Support/FakeClerkClient.h"
#include "Support/FakeConvexClient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using BackendTesting::run;

namespace {

// Three dot-separated pieces: the payload, base64url-encoded without padding, between a fixed
// first and last piece; claimsLine reads only the middle one.
QString jwtWith(const QByteArray& payload) {
    return QStringLiteral("eyJhbGciOiJSUzI1NiJ9.") +
           QString::fromLatin1(
               payload.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)) +
           QStringLiteral(".c2lnbmF0dXJl");
}

// Compact JSON, so the claims test can build tokens from objects.
QString jwtWith(const QJsonObject& claims) {
    return jwtWith(QJsonDocument(claims).toJson(QJsonDocument::Compact));
}

// The default token of signedIn; its claims give the one line the logging test expects.
const QString convexJwt =
    jwtWith(QJsonObject{{"aud", "convex"}, {"iss", "https://clerk.example.com"}, {"azp", "app"}});

class ProviderTest : public ::testing::Test {
protected:
    // Claims are logged once per process, so the flag is cleared before each test; otherwise an
    // earlier test would silence this one.
    void SetUp() override { QuillsongConvexAuthProvider::resetClaimsLoggingForTesting(); }

    // A signed-in sign-in service whose token requests give `token`.
    void signedIn(const QString& token = convexJwt) {
        clerk.loaded = true;
        clerk.currentSession = FakeClerkClient::activeSession(QStringLiteral("sess_1"));
        // Every token request that finds no queued answer in tokenResults gets this.
        clerk.defaultTokenResult = std::optional<QString>(token);
    }
    ConvexAuthProvider::TokenCallback recorder(QStringList* into) {
        return [into](const std::optional<QString>& token) {
            into->append(token.value_or(QStringLiteral("<none>")));
        };
    }

    BackendTesting::ScopedHome home;
    SystemLog::Capture log;
    VirtualScheduler scheduler;
    FakeClerkClient clerk{scheduler};
    // Declared last, so it is built from the clerk and scheduler above and destroyed before them.
    std::shared_ptr<QuillsongConvexAuthProvider> provider =
        QuillsongConvexAuthProvider::create(clerk, scheduler);
};

TEST_F(ProviderTest, LogInGivesTheConvexTokenOrItsError) {
    // extractIdToken passes the string through unchanged, empty included.
    EXPECT_EQ(provider->extractIdToken(QStringLiteral("abc.def.ghi")), QStringLiteral("abc.def.ghi"));
    EXPECT_EQ(provider->extractIdToken(QString()), QString());

    struct Case {
        const char* name;
        bool loaded;
        std::optional<ClerkSession> session;
        ClerkResult<std::optional<QString>> token;
        std::optional<QString> expectedError; // none: success with convexJwt
    };
    const ClerkError serviceError{ClerkError::apiDomain, 500, QStringLiteral("Something went wrong"),
                                  QStringLiteral("internal_error")};
    // A service that has not loaded fails even with a session present, and a pending session
    // counts as no active one. A missing token and a failed request each fail too. Every failure
    // is an Auth error carrying the listed message; for a failed request, that message is the
    // service error's description.
    const Case cases[] = {
        {"not loaded, session present", false, FakeClerkClient::activeSession("s"),
         std::optional<QString>(convexJwt), QStringLiteral("clerkNotLoaded")},
        {"no session", true, std::nullopt, std::optional<QString>(convexJwt),
         QStringLiteral("noActiveSession")},
        {"pending session", true, FakeClerkClient::session("s", "pending"), std::optional<QString>(convexJwt),
         QStringLiteral("noActiveSession")},
        {"no token", true, FakeClerkClient::activeSession("s"), std::optional<QString>(),
         QStringLiteral("tokenNil")},
        {"request failed", true, FakeClerkClient::activeSession("s"), serviceError,
         serviceError.description()},
        {"token", true, FakeClerkClient::activeSession("s"), std::optional<QString>(convexJwt), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clerk.loaded = c.loaded;
        clerk.currentSession = c.session;
        clerk.defaultTokenResult = c.token;
        // Cleared per case so the success case can count only its own request.
        clerk.tokenCalls.clear();
        const auto result = run(scheduler, provider->loginFromCache([](const std::optional<QString>&) {}));
        ASSERT_TRUE(result);
        if (c.expectedError) {
            ASSERT_FALSE(result->ok());
            EXPECT_EQ(result->error().kind, ConvexError::Kind::Auth);
            EXPECT_EQ(result->error().message, *c.expectedError);
        } else {
            ASSERT_TRUE(result->ok());
            EXPECT_EQ(result->value(), convexJwt);
            // One request, for the "convex" template, with a ten-second expiration buffer and the
            // cache allowed.
            ASSERT_EQ(clerk.tokenCalls.size(), 1);
            EXPECT_EQ(clerk.tokenCalls[0].templateName, QStringLiteral("convex"));
            EXPECT_EQ(clerk.tokenCalls[0].expirationBuffer, 10s);
            EXPECT_FALSE(clerk.tokenCalls[0].skipCache);
        }
    }
}

// The line lists aud, iss and azp in that order: a missing claim prints nil, a JSON null prints
// null, arrays print as compact JSON and numbers as text. Empty pieces are dropped, then the
// second remaining piece is the payload. So a token with fewer than two pieces gives no line, and
// so does a payload that is not base64url or is not a JSON object.
TEST_F(ProviderTest, ClaimsLine) {
    const std::pair<QString, std::optional<QString>> cases[] = {
        {convexJwt, QStringLiteral("token claims: aud=convex iss=https://clerk.example.com azp=app")},
        {jwtWith(QJsonObject{{"aud", "convex"}, {"iss", "i"}}),
         QStringLiteral("token claims: aud=convex iss=i azp=nil")},
        {jwtWith(QJsonObject{{"aud", QJsonArray{"a", "b"}}, {"iss", QJsonValue::Null}, {"azp", 5}}),
         QStringLiteral("token claims: aud=[\"a\",\"b\"] iss=null azp=5")},
        // base64url characters (- and _) in the payload
        {QStringLiteral("h.eyJhdWQiOiJhPj4-PyJ9.s"),
         QStringLiteral("token claims: aud=a>>>? iss=nil azp=nil")},
        {QStringLiteral("h.eyJhdWQiOiI_Pz4ifQ.s"), QStringLiteral("token claims: aud=?\?> iss=nil azp=nil")},
        // empty pieces are dropped before the payload is picked
        {QStringLiteral("..h..eyJhdWQiOiJ-fn4ifQ"), QStringLiteral("token claims: aud=~~~ iss=nil azp=nil")},
        {QStringLiteral("..eyJhdWQiOiJ-fn4ifQ"), std::nullopt},
        {QStringLiteral("header.%%%.sig"), std::nullopt},
        {jwtWith(QByteArray("[1,2]")), std::nullopt},
        {jwtWith(QByteArray("not json")), std::nullopt},
        {QStringLiteral("single-piece"), std::nullopt},
        {QString(), std::nullopt},
    };
    for (const auto& [token, line] : cases)
        EXPECT_EQ(QuillsongConvexAuthProvider::claimsLine(token), line) << token.toStdString();
}

TEST_F(ProviderTest, ClaimsAreLoggedOncePerProcess) {
    signedIn();
    run(scheduler, provider->loginFromCache([](const std::optional<QString>&) {}));
    // Log-out does not clear the once-per-process flag, so the second token's claims go unlogged.
    run(scheduler, provider->logout());
    signedIn(jwtWith(QJsonObject{{"aud", "second"}}));
    run(scheduler, provider->loginFromCache([](const std::optional<QString>&) {}));
    const QStringList claims = log.lines().filter(QStringLiteral("token claims:"));
    ASSERT_EQ(claims.size(), 1);
    EXPECT_EQ(claims[0], QStringLiteral("token claims: aud=convex iss=https://clerk.example.com azp=app"));
}

TEST_F(ProviderTest, AnUndecodableFirstTokenUsesUpTheOneAttempt) {
    // A first token that cannot be decoded still logs in, yet uses up the single logging attempt,
    // so the valid token after it logs no claims.
    signedIn(QStringLiteral("not-a-jwt"));
    EXPECT_TRUE(run(scheduler, provider->loginFromCache([](const std::optional<QString>&) {}))->ok());
    signedIn();
    EXPECT_TRUE(run(scheduler, provider->loginFromCache([](const std::optional<QString>&) {}))->ok());
    EXPECT_TRUE(log.lines().filter(QStringLiteral("token claims:")).isEmpty());
}

TEST_F(ProviderTest, RefreshedTokensReachTheLatestCallbackWhileSignedIn) {
    signedIn();
    QStringList first, second;

    // Before any log-in no listener runs.
    clerk.sendTokenRefreshed(QStringLiteral("ignored"));
    scheduler.runUntilIdle();
    // No token request shows that no listener exists before the first log-in.
    EXPECT_TRUE(clerk.tokenCalls.isEmpty());

    run(scheduler, provider->loginFromCache(recorder(&first)));
    // The second log-in replaces the first one's listener and callback.
    run(scheduler, provider->loginFromCache(recorder(&second)));
    clerk.tokenCalls.clear();
    clerk.defaultTokenResult = std::optional<QString>(QStringLiteral("fresh-1"));
    // The announced token itself is not passed on: the listener asks for its own template and
    // hands over what that request gives.
    clerk.sendTokenRefreshed(QStringLiteral("default-template-token"));
    scheduler.runUntilIdle();
    // One listener (the first was replaced), asking for our template, handing the token to the newest
    // callback.
    ASSERT_EQ(clerk.tokenCalls.size(), 1);
    EXPECT_EQ(clerk.tokenCalls[0].templateName, QStringLiteral("convex"));
    EXPECT_TRUE(first.isEmpty());
    EXPECT_EQ(second, QStringList{QStringLiteral("fresh-1")});

    // A failed request or no token skips the event; the listener goes on.
    clerk.tokenResults.push_back(ClerkError::client(ClerkError::Network, QStringLiteral("offline")));
    // Queued answers are used before the default, so "a" meets the network failure, "b" gets no
    // token and "c" gets fresh-2.
    clerk.tokenResults.push_back(std::optional<QString>());
    clerk.sendTokenRefreshed(QStringLiteral("a"));
    clerk.sendTokenRefreshed(QStringLiteral("b"));
    clerk.defaultTokenResult = std::optional<QString>(QStringLiteral("fresh-2"));
    clerk.sendTokenRefreshed(QStringLiteral("c"));
    scheduler.runUntilIdle();
    EXPECT_EQ(second, (QStringList{QStringLiteral("fresh-1"), QStringLiteral("fresh-2")}));

    // A session that is not active: nothing is asked and nothing handed over.
    clerk.currentSession = FakeClerkClient::session(QStringLiteral("sess_1"), QStringLiteral("pending"));
    clerk.tokenCalls.clear();
    // The listener checks the session on each event, so a pending one makes it skip the request.
    clerk.sendTokenRefreshed(QStringLiteral("d"));
    scheduler.runUntilIdle();
    EXPECT_TRUE(clerk.tokenCalls.isEmpty());
    EXPECT_EQ(second.size(), 2);

    // After log-out no listener runs.
    clerk.currentSession = FakeClerkClient::activeSession(QStringLiteral("sess_1"));
    // The session stays active, so the silence after log-out comes from the stopped listener, not
    // from a missing session.
    clerk.signOutEndsSession = false;
    run(scheduler, provider->logout());
    clerk.sendTokenRefreshed(QStringLiteral("e"));
    scheduler.runUntilIdle();
    EXPECT_TRUE(clerk.tokenCalls.isEmpty());
    EXPECT_EQ(second.size(), 2);
}

TEST_F(ProviderTest, AListenerCancelledDuringItsRequestHandsTheTokenToTheCurrentCallback) {
    signedIn();
    QStringList first, second;
    run(scheduler, provider->loginFromCache(recorder(&first)));
    // Token requests now wait for releaseTokens, leaving the listener in the middle of its
    // request.
    clerk.holdTokens = true;
    clerk.sendTokenRefreshed(QStringLiteral("x"));
    scheduler.runUntilIdle(); // the listener now waits for its request

    // A log-out while it waits: the answer finds no callback.
    clerk.signOutEndsSession = false;
    run(scheduler, provider->logout());
    clerk.holdTokens = false;
    // The held answer arrives after log-out removed the callback, so nobody receives it.
    clerk.releaseTokens();
    scheduler.runUntilIdle();
    EXPECT_TRUE(first.isEmpty());

    // A newer log-in while it waits: the answer goes to the newer callback.
    run(scheduler, provider->loginFromCache(recorder(&first)));
    clerk.holdTokens = true;
    clerk.sendTokenRefreshed(QStringLiteral("y"));
    scheduler.runUntilIdle();
    // Turned off before the next log-in so that log-in's own token request is answered at once.
    clerk.holdTokens = false;
    run(scheduler, provider->loginFromCache(recorder(&second)));
    // The held request takes this value on release, as the expectation below shows.
    clerk.defaultTokenResult = std::optional<QString>(QStringLiteral("late"));
    clerk.releaseTokens();
    scheduler.runUntilIdle();
    EXPECT_TRUE(first.isEmpty());
    // The callback is looked up when the answer arrives, so the newer log-in's callback gets it,
    // although the listener started under the older one.
    EXPECT_EQ(second, QStringList{QStringLiteral("late")});
}

TEST_F(ProviderTest, LogOutSignsOutEvenWithoutAListenerAndPassesItsFailureOn) {
    clerk.signOutEndsSession = false;
    // Log-out calls signOut even when no log-in started a listener.
    auto done = run(scheduler, provider->logout());
    ASSERT_TRUE(done);
    EXPECT_TRUE(done->ok());
    EXPECT_EQ(clerk.signOutCalls, 1);

    clerk.signOutResult =
        ClerkError::client(ClerkError::Network, QStringLiteral("The service could not be reached."));
    done = run(scheduler, provider->logout());
    ASSERT_TRUE(done);
    ASSERT_FALSE(done->ok());
    // A failed sign-out is passed on as an error carrying the service error's description.
    EXPECT_EQ(done->error().message, clerk.signOutResult.error().description());
    EXPECT_EQ(clerk.signOutCalls, 2);
}

TEST_F(ProviderTest, AFailedLogInKeepsTheRunningListener) {
    signedIn();
    QStringList first, second;
    run(scheduler, provider->loginFromCache(recorder(&first)));
    clerk.loaded = false;
    EXPECT_FALSE(run(scheduler, provider->loginFromCache(recorder(&second)))->ok());
    clerk.loaded = true;
    clerk.defaultTokenResult = std::optional<QString>(QStringLiteral("fresh"));
    clerk.sendTokenRefreshed(QStringLiteral("x"));
    scheduler.runUntilIdle();
    // The old listener still runs; the failed log-in's callback is the stored one.
    EXPECT_TRUE(first.isEmpty());
    EXPECT_EQ(second, QStringList{QStringLiteral("fresh")});
}

TEST_F(ProviderTest, AnAnnouncementOfItsOwnTokenIsNotAnsweredWithAnotherRequest) {
    // A sign-in service that announces every token it hands out, each one new (as short-lived tokens are).
    signedIn();
    QStringList tokens;
    run(scheduler, provider->loginFromCache(recorder(&tokens)));
    // Each token the service hands out is then announced as refreshed; a listener that answered
    // its own announcements would request tokens without end.
    clerk.announceTokens = true;
    for (int i = 0; i < 50; ++i)
        clerk.tokenResults.push_back(std::optional<QString>(QStringLiteral("t-%1").arg(i)));
    // Ends a runaway loop with the queue, rather than hanging the test.
    clerk.defaultTokenResult = ClerkError::client(ClerkError::Network, QStringLiteral("offline"));
    clerk.tokenCalls.clear();

    clerk.sendTokenRefreshed(QStringLiteral("from-elsewhere"));
    scheduler.runUntilIdle();
    // One request: the answer t-0 is announced in turn but recognized as the provider's own.
    EXPECT_EQ(clerk.tokenCalls.size(), 1);
    EXPECT_EQ(tokens, QStringList{QStringLiteral("t-0")});

    // The token of the log-in itself is its own too; an outside announcement still gets an answer.
    clerk.sendTokenRefreshed(convexJwt);
    clerk.sendTokenRefreshed(QStringLiteral("t-0"));
    scheduler.runUntilIdle();
    // Both the log-in's token and the listener's last one are recognized, so neither asks again.
    EXPECT_EQ(clerk.tokenCalls.size(), 1);
    clerk.sendTokenRefreshed(QStringLiteral("another-from-elsewhere"));
    scheduler.runUntilIdle();
    // The outside announcement gets t-1, whose own announcement again asks nothing, so two
    // requests in all.
    EXPECT_EQ(clerk.tokenCalls.size(), 2);
    EXPECT_EQ(tokens, (QStringList{QStringLiteral("t-0"), QStringLiteral("t-1")}));
}

TEST_F(ProviderTest, WaitingTasksDoNotKeepTheProviderAlive) {
    signedIn();
    provider->startSessionSync();
    run(scheduler, provider->loginFromCache([](const std::optional<QString>&) {}));
    scheduler.runUntilIdle(); // the session sync and the listener now wait for events
    const std::weak_ptr<QuillsongConvexAuthProvider> weak = provider;
    provider.reset();
    // Waiting tasks hold no strong reference, so dropping the test's pointer destroys the
    // provider.
    EXPECT_TRUE(weak.expired());
    clerk.sendTokenRefreshed(QStringLiteral("x"));
    clerk.setSession(std::nullopt);
    scheduler.runUntilIdle(); // the tasks find their streams ended and finish
    // The one request is the log-in's own; the refresh sent after destruction asked for nothing.
    EXPECT_EQ(clerk.tokenCalls.size(), 1);
}

// Other tests rely on the fake reusing its default token, sign-in and sign-out answers rather than
// using them up.
TEST_F(ProviderTest, TheFakeSignInServiceGivesTheSameAnswerEveryTime) {
    signedIn(QStringLiteral("same"));
    clerk.signInResult = ClerkError::userCancel();
    clerk.signOutResult = ClerkError::client(ClerkError::Network, QStringLiteral("offline"));
    for (int i = 0; i < 3; ++i) {
        const auto token = run(scheduler, clerk.sessionToken(QStringLiteral("convex"), 10s, false));
        ASSERT_TRUE(token && token->ok() && token->value());
        EXPECT_EQ(*token->value(), QStringLiteral("same")) << i;
        const auto signIn = run(scheduler, clerk.signInWithGoogle());
        ASSERT_TRUE(signIn && !signIn->ok());
        EXPECT_TRUE(signIn->error().isUserCancel()) << i;
        const auto signOut = run(scheduler, clerk.signOut());
        ASSERT_TRUE(signOut && !signOut->ok());
        EXPECT_EQ(signOut->error().message, QStringLiteral("offline")) << i;
    }
}

// ---- session sync -------------------------------------------------------------------------------------

struct SyncCase {
    const char* name;
    std::optional<ClerkSession> oldSession;
    std::optional<ClerkSession> newSession;
    int logIns;
    int logOuts;
};

// Attaches a FakeConvexClient whose log-ins succeed at once, so each session change can be counted
// as log-ins and log-outs.
class SessionSyncTest : public ProviderTest, public ::testing::WithParamInterface<SyncCase> {
protected:
    void SetUp() override {
        ProviderTest::SetUp();
        convex.loginResult = ConvexResult<QString>(QStringLiteral("jwt"));
        provider->setClient(&convex);
    }
    FakeConvexClient convex;
};

const ClerkSession activeA = FakeClerkClient::activeSession(QStringLiteral("sess_a"));
const ClerkSession activeB = FakeClerkClient::activeSession(QStringLiteral("sess_b"));
const ClerkSession pendingA = FakeClerkClient::session(QStringLiteral("sess_a"), QStringLiteral("pending"));
const ClerkSession endedA = FakeClerkClient::session(QStringLiteral("sess_a"), QStringLiteral("ended"));

TEST_P(SessionSyncTest, OneSessionChange) {
    const SyncCase& c = GetParam();
    provider->startSessionSync();
    scheduler.runUntilIdle(); // the first sync (no session) and the subscription
    // No session at start, so the first sync neither logs in nor out.
    ASSERT_EQ(convex.loginCount + convex.logoutCount, 0);
    clerk.sendSessionChanged(c.oldSession, c.newSession);
    scheduler.runUntilIdle();
    EXPECT_EQ(convex.loginCount, c.logIns);
    EXPECT_EQ(convex.logoutCount, c.logOuts);
}

// The client logs in when a session becomes active or switches to another active id, and logs out
// only when the session disappears. A change to the same active id, or any change to a session
// that is not active, does nothing.
INSTANTIATE_TEST_SUITE_P(Table, SessionSyncTest,
                         ::testing::Values(SyncCase{"none_to_none", std::nullopt, std::nullopt, 0, 0},
                                           SyncCase{"none_to_active", std::nullopt, activeA, 1, 0},
                                           SyncCase{"none_to_pending", std::nullopt, pendingA, 0, 0},
                                           SyncCase{"pending_to_active", pendingA, activeA, 1, 0},
                                           SyncCase{"active_to_same_active", activeA, activeA, 0, 0},
                                           SyncCase{"active_to_other_active", activeA, activeB, 1, 0},
                                           SyncCase{"active_to_pending", activeA, pendingA, 0, 0},
                                           SyncCase{"ended_to_pending", endedA, pendingA, 0, 0},
                                           SyncCase{"active_to_none", activeA, std::nullopt, 0, 1},
                                           SyncCase{"pending_to_none", pendingA, std::nullopt, 0, 1}),
                         [](const ::testing::TestParamInfo<SyncCase>& info) {
                             // Case names become the test names.
                             return std::string(info.param.name);
                         });

TEST_F(SessionSyncTest, TheFirstSyncUsesTheCurrentSessionAndEventsAreHandledInOrder) {
    clerk.currentSession = activeA;
    // Without a stored result, the fake's log-ins wait for completeLogin.
    convex.loginResult.reset(); // log-ins wait for completeLogin
    provider->startSessionSync();
    scheduler.runUntilIdle();
    // The first sync logs in for the session already current, before any event.
    EXPECT_EQ(convex.loginCount, 1);
    // Already subscribed while the first log-in waits: a sign-out in the meantime is not missed.
    EXPECT_EQ(clerk.eventsCalls, 1);
    // The sign-out event is queued behind the pending log-in and is handled, as a log-out, once
    // that log-in completes.
    clerk.setSession(std::nullopt);
    convex.completeLogin(ConvexResult<QString>(QStringLiteral("jwt")));
    scheduler.runUntilIdle();
    // Still one subscription: finishing the first sync does not subscribe again.
    EXPECT_EQ(clerk.eventsCalls, 1);
    EXPECT_EQ(convex.loginCount, 1);
    EXPECT_EQ(convex.logoutCount, 1);
    // The session comes back, so a fresh log-in starts and waits.
    clerk.setSession(activeA);
    scheduler.runUntilIdle();
    EXPECT_EQ(convex.loginCount, 2);
    convex.completeLogin(ConvexResult<QString>(QStringLiteral("jwt")));
    scheduler.runUntilIdle();

    // Two changes at once: the second waits until the first's log-in has finished.
    clerk.sendSessionChanged(activeA, activeB);
    clerk.sendSessionChanged(activeB, std::nullopt);
    // Only the first change's log-in has started; the log-out for the second change waits for it.
    scheduler.runUntilIdle();
    EXPECT_EQ(convex.loginCount, 3);
    EXPECT_EQ(convex.logoutCount, 1);
    convex.completeLogin(ConvexResult<QString>(QStringLiteral("jwt")));
    scheduler.runUntilIdle();
    EXPECT_EQ(convex.logoutCount, 2);
}

TEST_F(SessionSyncTest, WithoutAClientNothingHappens) {
    // With no client attached, neither the current session nor a later change leads to a log-in.
    provider->setClient(nullptr);
    clerk.currentSession = activeA;
    provider->startSessionSync();
    scheduler.runUntilIdle();
    clerk.sendSessionChanged(std::nullopt, activeB);
    scheduler.runUntilIdle();
    EXPECT_EQ(convex.loginCount, 0);
}

// The whole road with the real backend client (not connected: its log-in and log-out need no network).
TEST_F(ProviderTest, SignOutSignsOutOfTheSignInServiceTwice) {
    signedIn();
    // The real client takes its tokens from the provider, and its log-out goes through the
    // provider's, which signs out of the service.
    ConvexSyncClient convex(QUrl(), provider, scheduler);
    provider->setClient(&convex);
    provider->startSessionSync();
    scheduler.runUntilIdle();
    // The first sync finds the session active and logs the client in with convexJwt.
    ASSERT_TRUE(convex.authState().isAuthenticated());
    EXPECT_EQ(convex.authState().token, convexJwt);

    run(scheduler, convex.logout());
    EXPECT_EQ(clerk.signOutCalls, 2); // the client's log-out, then the sync's for the ended session
    EXPECT_FALSE(clerk.currentSession);
    EXPECT_EQ(convex.authState().kind, ConvexAuthState::Kind::Unauthenticated);

    // A failed sign-out: the session stays, no change follows, the client stays signed in.
    clerk.setSession(FakeClerkClient::activeSession(QStringLiteral("sess_2")));
    // A new active session logs the client in again.
    scheduler.runUntilIdle();
    ASSERT_TRUE(convex.authState().isAuthenticated());
    clerk.signOutResult = ClerkError::client(ClerkError::Network, QStringLiteral("offline"));
    run(scheduler, convex.logout());
    EXPECT_EQ(clerk.signOutCalls, 3);
    // The failed sign-out leaves the session active, so no change reaches the sync and the client
    // stays signed in.
    EXPECT_TRUE(convex.authState().isAuthenticated());
}

// ---- a log-in that fails in a way that may pass ------------------------------------------------------

// The real backend client (not connected), so that what it reports while the log-in is retried is seen.
class LoginRetryTest : public ProviderTest {
protected:
    void SetUp() override {
        ProviderTest::SetUp();
        clerk.loaded = true;
        clerk.defaultTokenResult = std::optional<QString>(convexJwt);
        provider->setClient(&convex);
        QObject::connect(&convex, &ConvexClient::authStateChanged,
                         [this](const ConvexAuthState& state) { reports.append(state.kind); });
        provider->startSessionSync();
        scheduler.runUntilIdle(); // no session yet: the sync only subscribes
    }
    // Times of the token requests since `from`, in seconds.
    QList<int> requestTimes(int from = 0) const {
        QList<int> times;
        for (const auto& call : clerk.tokenCalls.mid(from))
            times.append(int(std::chrono::duration_cast<std::chrono::seconds>(call.at).count()));
        return times;
    }
    // Counts captured log lines that contain the fragment.
    int logged(const QString& fragment) const { return log.lines().filter(fragment).size(); }

    // Built after the base's provider, which it takes as its token source.
    ConvexSyncClient convex{QUrl(), provider, scheduler};
    QList<ConvexAuthState::Kind> reports;
};

const ClerkError offline = ClerkError::client(ClerkError::Network, QStringLiteral("offline"));
// An API error with the given status and, when set, the wait the service asks for before another
// try.
ClerkError httpError(int status, std::optional<std::chrono::seconds> retryAfter = std::nullopt) {
    ClerkError error{ClerkError::apiDomain, status, QStringLiteral("HTTP %1").arg(status), {}};
    error.retryAfter = retryAfter;
    return error;
}

// Pauses start at one second and double. A 429's requested wait replaces the pause it falls on,
// held to five minutes, and the doubling then goes on; pauses stop growing at sixty seconds.
// Second case: 0 fails, 1 s later the try at 1 gets the 429, 30 s later the try at 31 fails, the
// next pause is 4 s, so 35 succeeds. Long outage: 1, 2, 4, 8, 16, 32, then 60 each, giving 63,
// 123, 183, 243.
TEST_F(LoginRetryTest, AFailureThatMayPassIsTriedAgainUntilTheLogInSucceeds) {
    using Answer = ClerkResult<std::optional<QString>>;
    struct Case {
        const char* name;
        QList<Answer> failures;
        QList<int> requestTimes; // the last two: the successful try, then the client's log-in from the cache
    };
    const Case cases[] = {
        {"dropped network once", {offline}, {0, 1, 1}},
        {"500, then 429 asking for 30 s, then 503",
         {httpError(500), httpError(429, 30s), httpError(503)},
         {0, 1, 31, 35, 35}},
        {"a token that was refused as unreadable",
         {ClerkError::client(ClerkError::InvalidResponse, QStringLiteral("unreadable"))},
         {0, 1, 1}},
        {"429 asking for an hour waits five minutes", {httpError(429, 3600s)}, {0, 300, 300}},
        {"a long outage: the pauses stop growing at a minute",
         {offline, httpError(408), offline, offline, offline, offline, offline, offline, offline},
         {0, 1, 3, 7, 15, 31, 63, 123, 183, 243, 243}},
    };
    int session = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int start = int(std::chrono::duration_cast<std::chrono::seconds>(scheduler.now()).count());
        const int firstRequest = clerk.tokenCalls.size();
        const int firstReport = reports.size();
        for (const Answer& failure : c.failures)
            clerk.tokenResults.push_back(failure);
        // A new id in each case makes it a session change.
        clerk.setSession(FakeClerkClient::activeSession(QStringLiteral("sess_%1").arg(++session)));
        scheduler.runUntilIdle();
        // The first failure leaves the client signed out.
        EXPECT_FALSE(convex.authState().isAuthenticated());
        // Ten minutes outlasts every pause in the table, the longest run ending at 243 s.
        scheduler.advance(10min);

        QList<int> expected;
        for (int time : c.requestTimes)
            expected.append(start + time);
        EXPECT_EQ(requestTimes(firstRequest), expected);
        ASSERT_TRUE(convex.authState().isAuthenticated());
        // Signed out once, by the first failure; the retries report nothing until they succeed.
        using Kind = ConvexAuthState::Kind;
        EXPECT_EQ(reports.mid(firstReport),
                  (QList<Kind>{Kind::Loading, Kind::Unauthenticated, Kind::Loading, Kind::Authenticated}));
    }
    // Each case logs "trying again" once, at its first failure; the success line counts the failed
    // tries: one in three cases, then three and nine.
    EXPECT_EQ(logged(QStringLiteral("backend log-in failed, trying again while the session lasts: ")), 5);
    EXPECT_EQ(logged(QStringLiteral("backend log-in succeeded after 1 failed try")), 3);
    EXPECT_EQ(logged(QStringLiteral("backend log-in succeeded after 3 failed tries")), 1);
    EXPECT_EQ(logged(QStringLiteral("backend log-in succeeded after 9 failed tries")), 1);
}

TEST_F(LoginRetryTest, ARefusalThatWillNotPassIsNotTriedAgain) {
    // Each is a refusal that will not pass: 401, 404, a 422 even with a requested wait, a service
    // that is not set up, and no token at all.
    const ClerkResult<std::optional<QString>> refusals[] = {
        httpError(401),           httpError(404),
        httpError(422, 5s),       ClerkError::client(ClerkError::NotConfigured, QStringLiteral("not set up")),
        std::optional<QString>(), // no token
    };
    int session = 0;
    for (const auto& refusal : refusals) {
        clerk.tokenResults.push_back(refusal);
        clerk.setSession(FakeClerkClient::activeSession(QStringLiteral("sess_%1").arg(++session)));
        // Each new session gets one request and no retry.
        scheduler.advance(10min);
    }
    // A retry that meets a refusal that will not pass stops there.
    clerk.tokenResults.push_back(offline);
    clerk.tokenResults.push_back(httpError(403));
    clerk.setSession(FakeClerkClient::activeSession(QStringLiteral("sess_%1").arg(++session)));
    scheduler.advance(10min);
    // Five refusals, plus the failed try and the 403 that stopped its retry.
    EXPECT_EQ(clerk.tokenCalls.size(), 7);
    // Only the network failure counted as one that may pass.
    EXPECT_EQ(logged(QStringLiteral("trying again")), 1);
    // No active session by the time the token is asked for.
    clerk.currentSession.reset();
    clerk.sendSessionChanged(std::nullopt, FakeClerkClient::activeSession(QStringLiteral("sess_gone")));
    scheduler.advance(10min);
    EXPECT_EQ(clerk.tokenCalls.size(), 7);
    EXPECT_FALSE(convex.authState().isAuthenticated());
    EXPECT_EQ(logged(QStringLiteral("trying again")), 1);

    // A sign-in service that has not loaded yet will: the log-in goes through once it has.
    clerk.loaded = false;
    // A service that has not loaded counts as a failure that may pass, so the log-in is tried
    // again.
    clerk.setSession(FakeClerkClient::activeSession(QStringLiteral("sess_late")));
    scheduler.runUntilIdle();
    EXPECT_FALSE(convex.authState().isAuthenticated());
    clerk.loaded = true;
    // The first one-second pause ends after loading, and that try succeeds.
    scheduler.advance(1s);
    EXPECT_TRUE(convex.authState().isAuthenticated());
}

TEST_F(LoginRetryTest, TheRetryingLastsAsLongAsTheSession) {
    clerk.defaultTokenResult = offline;
    clerk.setSession(activeA);
    // Every request fails: the first at 0, a retry one second later.
    scheduler.advance(1s);
    EXPECT_EQ(requestTimes(), (QList<int>{0, 1}));

    // A refreshed record of the same session changes nothing.
    ClerkSession refreshed = activeA;
    refreshed.record.insert(QStringLiteral("updated_at"), 2);
    // Same id, newer record: the retry goes on with its next pause of two seconds, so the next
    // request comes at 3.
    clerk.setSession(refreshed);
    scheduler.advance(2s);
    EXPECT_EQ(requestTimes(), (QList<int>{0, 1, 3}));

    // Another session: its own log-in, and its own tries from the first pause on.
    clerk.setSession(activeB);
    scheduler.advance(3s);
    // The new session starts its own log-in at 3 and its own pauses of 1 and 2 seconds, giving 4
    // and 6.
    EXPECT_EQ(requestTimes(3), (QList<int>{3, 4, 6}));

    // A session that is no longer active ends it.
    clerk.setSession(FakeClerkClient::session(QStringLiteral("sess_b"), QStringLiteral("pending")));
    scheduler.advance(10min);
    // Six requests: no try after the session became pending.
    EXPECT_EQ(clerk.tokenCalls.size(), 6);

    // So does a sign-out, even one that fails.
    clerk.setSession(activeB);
    scheduler.runUntilIdle();
    // The active session again: one log-in request, which fails and starts a retry.
    EXPECT_EQ(clerk.tokenCalls.size(), 7);
    clerk.signOutResult = offline;
    run(scheduler, provider->logout());
    scheduler.advance(10min);
    // The failed sign-out still stopped the retry.
    EXPECT_EQ(clerk.tokenCalls.size(), 7);
    // One "trying again" per retry run: session A, session B, and B again.
    EXPECT_EQ(logged(QStringLiteral("trying again")), 3);
    EXPECT_EQ(logged(QStringLiteral("succeeded after")), 0);
}

// The backend client ending up signed out on its own while the session lasts (its tokens refused, a refresh
// that failed for good): logged in again with the same pauses as at launch, which go on growing while it
// keeps relapsing soon after each success.
TEST_F(ProviderTest, SignedOutOfTheBackendWhileTheSessionLastsItIsLoggedInAgain) {
    signedIn();
    FakeConvexClient convex;
    convex.loginResult = ConvexResult<QString>(convexJwt);
    provider->setClient(&convex);
    // Marks the client signed out and counts whole seconds until the provider logs it in again, or
    // -1 when nothing happens within 120 s.
    const auto secondsUntilLogIn = [&] {
        const int before = convex.loginCount;
        convex.setAuthState(ConvexAuthState::unauthenticated());
        scheduler.runUntilIdle();
        for (int waited = 0; waited <= 120; ++waited) {
            if (convex.loginCount > before)
                return waited;
            scheduler.advance(1s);
        }
        return -1;
    };
    QList<int> pauses;
    for (int relapse = 0; relapse < 4; ++relapse)
        pauses.append(secondsUntilLogIn());
    // Each relapse soon after a success doubles the pause: 1, 2, 4, 8.
    EXPECT_EQ(pauses, (QList<int>{1, 2, 4, 8}));
    EXPECT_TRUE(convex.authState().isAuthenticated());
    // The four relapses are reported as four failed tries.
    EXPECT_EQ(log.lines().filter(QStringLiteral("backend log-in succeeded after 4 failed tries")).size(), 1);
    // After a quiet minute, a relapse starts over.
    scheduler.advance(1min);
    // A minute without a relapse resets the pause to one second.
    EXPECT_EQ(secondsUntilLogIn(), 1);

    // A refusal that will not pass is not tried again, neither by the retry nor after it.
    clerk.tokenResults.push_back(httpError(401));
    const int calls = clerk.tokenCalls.size();
    // The retry's request is refused with 401: one request, and no log-in within 120 s.
    EXPECT_EQ(secondsUntilLogIn(), -1);
    EXPECT_EQ(clerk.tokenCalls.size(), calls + 1);
    convex.setAuthState(ConvexAuthState::unauthenticated());
    scheduler.advance(10min);
    // A later sign-out of the client asks nothing either.
    EXPECT_EQ(clerk.tokenCalls.size(), calls + 1);

    // Signed out by the user: the session is gone, and nothing is tried.
    run(scheduler, provider->loginFromCache({})); // a token again
    clerk.currentSession.reset();
    convex.setAuthState(ConvexAuthState::unauthenticated());
    scheduler.advance(10min);
    // With no current session, the relapse is left alone; the only new request was the log-in's.
    EXPECT_EQ(clerk.tokenCalls.size(), calls + 2);
}

} // namespace
