// The parts of the sign-in client that need no server: publishable keys, URL rules, event streams, the
// behaviour without a usable configuration, and the fake that other components' tests build on.

#include "ClerkClient/ClerkFrontendClient.h"
#include "Platform/SystemLog.h"
#include "Support/FakeClerkClient.h"
#include "Support/FakeSecretStore.h"
#include "Support/FakeWorkspace.h"
#include "Support/VirtualScheduler.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Builds a publishable key from the prefix followed by the base64 of `decoded`; the options select
// the unpadded or URL-safe encodings that some cases test.
QString keyFor(const char* prefix, const QByteArray& decoded, QByteArray::Base64Options options = {}) {
    return QString::fromLatin1(prefix) + QString::fromLatin1(decoded.toBase64(options));
}

// Compares the string of the URL frontendApiUrl returns for each key; in these cases loopback
// hosts come back as http and other hosts as https.
TEST(ClerkPublishableKey, NamesTheFrontendApi) {
    struct Case {
        QString key;
        QString url; // empty: not a valid key
    };
    const QList<Case> cases{
        {keyFor("pk_test_", "127.0.0.1:3211$"), "http://127.0.0.1:3211"},
        {keyFor("pk_live_", "clerk.example.com$"), "https://clerk.example.com"},
        {keyFor("pk_test_", "happy-otter-12.clerk.accounts.dev$"),
         "https://happy-otter-12.clerk.accounts.dev"},
        {keyFor("pk_test_", "localhost:8787$"), "http://localhost:8787"},
        {keyFor("pk_test_", "[::1]:9000$"), "http://[::1]:9000"},
        // Unpadded and URL-safe base64 are accepted; whitespace around the key is ignored.
        {keyFor("pk_test_", "clerk.ab.dev$", QByteArray::OmitTrailingEquals), "https://clerk.ab.dev"},
        {keyFor("pk_test_", "clerk.a?>.dev$", QByteArray::Base64UrlEncoding), ""}, // not a host name
        {QStringLiteral("  ") + keyFor("pk_test_", "clerk.example.com$") + QStringLiteral("\n"),
         "https://clerk.example.com"},
        {keyFor("sk_test_", "clerk.example.com$"), ""},
        {keyFor("pk_test_", "clerk.example.com"), ""},      // no "$"
        {keyFor("pk_test_", "clerk.exa$mple.com$"), ""},    // a second "$"
        {keyFor("pk_test_", "evil.example.com/x$"), ""},    // a path
        {keyFor("pk_test_", "user@evil.example.com$"), ""}, // user info
        {keyFor("pk_test_", "$"), ""},
        {QStringLiteral("pk_test_"), ""},
        {QStringLiteral("pk_test_!!!!"), ""},
        {QString(), ""},
    };
    for (const Case& c : cases) {
        // All cases share one EXPECT, so the trace names the key that failed.
        SCOPED_TRACE(c.key.toStdString());
        EXPECT_EQ(ClerkFrontendClient::frontendApiUrl(c.key).toString(), c.url);
    }
}

// Only https, or http to a loopback address, passes; plain http to a public host and other schemes
// are refused.
TEST(ClerkPublishableKey, OnlyTlsOrLoopback) {
    EXPECT_TRUE(ClerkFrontendClient::isAllowedServiceUrl(QUrl("https://accounts.google.com/o/oauth2")));
    EXPECT_TRUE(ClerkFrontendClient::isAllowedServiceUrl(QUrl("http://127.0.0.1:3211/x")));
    EXPECT_TRUE(ClerkFrontendClient::isAllowedServiceUrl(QUrl("http://[::1]:3211/x")));
    EXPECT_FALSE(ClerkFrontendClient::isAllowedServiceUrl(QUrl("http://accounts.google.com/")));
    EXPECT_FALSE(ClerkFrontendClient::isAllowedServiceUrl(QUrl("file:///etc/passwd")));
    EXPECT_FALSE(ClerkFrontendClient::isAllowedServiceUrl(QUrl("javascript:alert(1)")));
}

// early subscribes before "a" and so gets 1 + 1000 + 1 = 1002 events; late subscribes after it and
// gets 1001, because a stream holds only what is sent after its subscription.
TEST(ClerkEvents, EverySubscriptionGetsLaterEventsInOrder) {
    VirtualScheduler scheduler;
    ClerkEventHub hub(scheduler);
    auto early = hub.subscribe();
    hub.send(ClerkEvent::tokenRefreshed(QStringLiteral("a")));
    auto late = hub.subscribe();
    for (int i = 0; i < 1000; ++i) // no limit on what waits in a stream
        hub.send(ClerkEvent::tokenRefreshed(QString::number(i)));
    hub.send(ClerkEvent::sessionChanged(std::nullopt, FakeClerkClient::activeSession(QStringLiteral("s"))));

    EXPECT_EQ(early->pending(), 1002u);
    EXPECT_EQ(late->pending(), 1001u);
    EXPECT_EQ(early->tryNext()->token, QStringLiteral("a"));
    for (int i = 0; i < 1000; ++i) {
        EXPECT_EQ(early->tryNext()->token, QString::number(i));
        EXPECT_EQ(late->tryNext()->token, QString::number(i));
    }
    EXPECT_EQ(late->tryNext()->kind, ClerkEvent::Kind::SessionChanged);
    // Once a stream is empty, tryNext gives an empty optional instead of waiting.
    EXPECT_FALSE(late->tryNext());
}

// Awaits `count` reads in turn and stores each one, including the empty optional that a finished
// stream yields.
QCoro::Task<> collect(ClerkEventStream* stream, std::vector<std::optional<ClerkEvent>>* out, int count) {
    for (int i = 0; i < count; ++i)
        out->push_back(co_await stream->next());
}

TEST(ClerkEvents, WaitingReaderIsWokenLaterAndAtTheEnd) {
    VirtualScheduler scheduler;
    auto hub = std::make_unique<ClerkEventHub>(scheduler);
    auto stream = hub->subscribe();
    std::vector<std::optional<ClerkEvent>> seen;
    collect(stream.get(), &seen, 3);
    EXPECT_TRUE(seen.empty());

    hub->send(ClerkEvent::tokenRefreshed(QStringLiteral("t1")));
    EXPECT_TRUE(seen.empty()); // never from inside the sender
    // Delivery to a waiting reader is queued on the scheduler, so collect resumes only when
    // runUntilIdle runs.
    scheduler.runUntilIdle();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]->token, QStringLiteral("t1"));

    hub.reset(); // the client goes away: the stream ends
    scheduler.runUntilIdle();
    // Both reads left after "t1" resolve to empty optionals once the hub is gone, so collect
    // finishes with three entries.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_FALSE(seen[1]);
    EXPECT_FALSE(seen[2]);
}

// The way the program reads events: one at a time until the stream ends.
QCoro::Task<> drain(std::unique_ptr<ClerkEventStream> stream, QStringList* out, bool* ended) {
    // Loops while next() yields an event, recording a token event as its token and any other kind
    // as "session"; the empty optional at the end of the stream ends the loop and sets *ended.
    while (auto event = co_await stream->next())
        out->append(event->kind == ClerkEvent::Kind::TokenRefreshed ? event->token
                                                                    : QStringLiteral("session"));
    *ended = true;
}

TEST(ClerkEvents, ReadingLoopSeesEverythingThenEnds) {
    VirtualScheduler scheduler;
    auto hub = std::make_unique<ClerkEventHub>(scheduler);
    QStringList seen;
    bool ended = false;
    // drain takes ownership of the stream, so the test holds no handle to it; only destroying the
    // hub can end it.
    drain(hub->subscribe(), &seen, &ended);
    hub->send(ClerkEvent::tokenRefreshed(QStringLiteral("1")));
    hub->send(ClerkEvent::sessionChanged(std::nullopt, std::nullopt));
    scheduler.runUntilIdle();
    hub->send(ClerkEvent::tokenRefreshed(QStringLiteral("2")));
    scheduler.runUntilIdle();
    EXPECT_EQ(seen, (QStringList{"1", "session", "2"}));
    // The stream stays open while the hub lives, however long its reader has been waiting.
    EXPECT_FALSE(ended);
    hub.reset();
    scheduler.runUntilIdle();
    EXPECT_TRUE(ended);
}

TEST(ClerkEvents, DroppingTheStreamEndsAWaitingReader) {
    VirtualScheduler scheduler;
    ClerkEventHub hub(scheduler);
    auto stream = hub.subscribe();
    std::vector<std::optional<ClerkEvent>> seen;
    collect(stream.get(), &seen, 1);
    // Destroying the stream itself, not the hub, also resolves the pending read to empty.
    stream.reset();
    scheduler.runUntilIdle();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FALSE(seen[0]);
    hub.send(ClerkEvent::tokenRefreshed(QStringLiteral("later"))); // nobody to deliver to, nothing breaks
}

// For each unusable configuration the test checks the log line, that the client is not loaded,
// that the secret store is never read, and that a sign-in fails with NotConfigured without opening
// any page.
TEST(ClerkFrontendClient, UnusableConfigurationFailsCleanly) {
    struct Case {
        QString key;
        QUrl baseUrlOverride;
        QString logged;
    };
    const QList<Case> cases{
        {QStringLiteral("pk_test_bm9wZQ"), {}, QStringLiteral("publishable key is not valid")},
        {keyFor("pk_test_", "127.0.0.1:1$"), QUrl("http://clerk.example.com"),
         QStringLiteral("must use https")},
    };
    // Each case builds fresh fakes and its own log capture, so one case's log lines or store reads
    // cannot satisfy the expectations of another.
    for (const Case& c : cases) {
        VirtualScheduler scheduler;
        FakeSecretStore secrets;
        FakeWorkspace workspace;
        SystemLog::Capture log;
        ClerkFrontendClient client(scheduler, secrets, workspace);
        ClerkOptions options;
        options.baseUrlOverride = c.baseUrlOverride;
        client.configure(c.key, options);
        scheduler.runUntilIdle();
        EXPECT_TRUE(log.contains(c.logged)) << log.lines().join('\n').toStdString();
        EXPECT_FALSE(client.isLoaded());
        EXPECT_EQ(secrets.loads, 0);

        std::optional<ClerkResult<ClerkDone>> signIn;
        // The lambda coroutine is called straight away, and signIn is asserted without running the
        // scheduler, so the refusal must arrive synchronously.
        [](ClerkFrontendClient& client, std::optional<ClerkResult<ClerkDone>>* out) -> QCoro::Task<> {
            *out = co_await client.signInWithGoogle();
        }(client, &signIn);
        ASSERT_TRUE(signIn);
        EXPECT_EQ(signIn->error().code, ClerkError::NotConfigured);
        EXPECT_TRUE(workspace.opened.isEmpty());
    }
}

// A user cancel is code 1 together with the web-authentication domain; the same code in the client
// domain, or code 2 in that domain, does not count.
TEST(ClerkError, UserCancelIsCodeOneInTheWebAuthenticationDomain) {
    EXPECT_TRUE(ClerkError::userCancel().isUserCancel());
    EXPECT_TRUE(ClerkError::userCancel().domain.contains(QStringLiteral("WebAuthenticationSession")));
    EXPECT_EQ(ClerkError::userCancel().code, 1);
    EXPECT_FALSE((ClerkError{ClerkError::clientDomain, 1, {}, {}}).isUserCancel());
    EXPECT_FALSE((ClerkError{ClerkError::webAuthenticationDomain, 2, {}, {}}).isUserCancel());
}

// mayPass marks a failure as worth retrying for API 5xx, 408 and 429, and for client network,
// invalid-response and not-loaded failures; the listed 4xx codes, other client errors and a cancel
// are final.
TEST(ClerkError, OnlyFailuresThatMayPassAreWorthAnotherTry) {
    const QString api = ClerkError::apiDomain;
    const QString client = ClerkError::clientDomain;
    const struct {
        QString domain;
        int code;
        bool mayPass;
    } cases[] = {
        {api, 500, true},
        {api, 503, true},
        {api, 408, true},
        {api, 429, true},
        {api, 400, false},
        {api, 401, false},
        {api, 404, false},
        {api, 422, false},
        {client, ClerkError::Network, true},
        {client, ClerkError::InvalidResponse, true},
        {client, ClerkError::NotLoaded, true},
        {client, ClerkError::NotConfigured, false},
        {client, ClerkError::Unsupported, false},
        {client, ClerkError::ProviderError, false},
        {ClerkError::webAuthenticationDomain, ClerkError::Canceled, false},
    };
    // The domain and code are streamed into the failure message so the report names the case.
    for (const auto& c : cases)
        EXPECT_EQ((ClerkError{c.domain, c.code, {}, {}}).mayPass(), c.mayPass)
            << c.domain.toStdString() << " " << c.code;
}

// Stores the sign-in result when the coroutine resumes; the optional stays empty for as long as
// the fake holds the call.
QCoro::Task<> signInInto(ClerkClient& clerk, std::optional<ClerkResult<ClerkDone>>* out) {
    *out = co_await clerk.signInWithGoogle();
}

TEST(FakeClerkClient, HeldCallsAndEvents) {
    VirtualScheduler scheduler;
    FakeClerkClient clerk(scheduler);
    auto events = clerk.events();
    // holdSignIn keeps the call pending until releaseSignIn, so the test can see that nothing is
    // delivered before the release even though the result is already set.
    clerk.holdSignIn = true;
    clerk.signInResult = ClerkError::userCancel();
    std::optional<ClerkResult<ClerkDone>> result;
    signInInto(clerk, &result);
    scheduler.runUntilIdle();
    EXPECT_FALSE(result);
    clerk.releaseSignIn();
    scheduler.runUntilIdle();
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->error().isUserCancel());

    // setSession and signOut each publish a session change, so the stream holds the arrival of s1
    // and then its ending, in that order.
    clerk.setSession(FakeClerkClient::activeSession(QStringLiteral("s1")));
    std::optional<ClerkResult<ClerkDone>> out;
    [](ClerkClient& c, std::optional<ClerkResult<ClerkDone>>* o) -> QCoro::Task<> {
        *o = co_await c.signOut();
    }(clerk, &out);
    // The fake's signOut completes without the scheduler running.
    ASSERT_TRUE(out && out->ok());
    EXPECT_FALSE(clerk.session());
    auto first = events->tryNext();
    auto second = events->tryNext();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->newSession->id, QStringLiteral("s1"));
    EXPECT_EQ(second->oldSession->id, QStringLiteral("s1"));
    EXPECT_FALSE(second->newSession);
    // The counters record each call whatever its outcome, so the cancelled sign-in counts as one.
    EXPECT_EQ(clerk.signInCalls, 1);
    EXPECT_EQ(clerk.signOutCalls, 1);
}

} // namespace
