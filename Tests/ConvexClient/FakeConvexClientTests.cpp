/*
 * Checks FakeConvexClient: each call is recorded and stays pending until the test completes it by
 * name or by index, or an auto result answers it; subscriptions receive pushed values until an
 * error ends them or their handle is released; auth state is replayed to new observers and follows
 * login and logout, whose outcome the test sets. The Backend's unit tests rely on these
 * behaviours.
 */
#include "Platform/Observe.h"
#include "Support/FakeConvexClient.h"

#include <QJsonArray>
#include <gtest/gtest.h>

// The fake stands in for the backend client in the Backend's unit tests; these check that it behaves like
// the interface promises, so those tests exercise the Backend and not a wrong fake.

namespace {

QJsonObject wordsA() { return {{"words", QJsonArray{"a"}}}; }

// Stores the mutation's result in out only when the fake completes the call, so an empty out means
// the call is still pending.
QCoro::Task<void> callAndStore(FakeConvexClient& client, std::optional<ConvexResult<QJsonValue>>& out) {
    // (Arguments built outside the coroutine body: GCC 12 miscompiles string literals in braced lists there.)
    out = co_await client.mutation(QStringLiteral("vocab:set"), wordsA());
}

} // namespace

TEST(FakeConvexClient, CallsWaitUntilTheTestCompletesThem) {
    FakeConvexClient client;
    std::optional<ConvexResult<QJsonValue>> first, second;
    auto t1 = callAndStore(client, first);
    auto t2 = callAndStore(client, second);
    // calls() lists every call in order, and callsTo() only those to one function; both mutations
    // are recorded before either completes.
    ASSERT_EQ(client.callsTo("vocab:set").size(), 2u);
    EXPECT_EQ(client.calls()[0].args.value("words"), QJsonValue(QJsonArray{"a"}));
    EXPECT_FALSE(first);

    // completeNext finishes the oldest pending call to that name and returns true when one was
    // waiting; the second call stays pending.
    ASSERT_TRUE(client.completeNext("vocab:set", QJsonValue()));
    ASSERT_TRUE(first && first->ok());
    EXPECT_FALSE(second);
    // complete() addresses a call by its index in calls(): index 1 is the second mutation, which
    // fails here with a Server error.
    client.complete(1, ConvexError{ConvexError::Kind::Server, "boom"});
    ASSERT_TRUE(second && !second->ok());
    EXPECT_EQ(second->error().message, QStringLiteral("boom"));

    // With an auto result set, later calls to that name complete at once, so waitFor returns
    // without the test completing them.
    client.setAutoResult("checkout:start", QJsonValue("https://pay.example/1"));
    auto url = QCoro::waitFor(client.action("checkout:start"));
    ASSERT_TRUE(url.ok());
    EXPECT_EQ(url.value().toString(), QStringLiteral("https://pay.example/1"));
}

TEST(FakeConvexClient, SubscriptionsGetPushedValuesUntilReleasedOrFailed) {
    FakeConvexClient client;
    QList<QJsonValue> values;
    std::optional<ConvexError> error;
    auto handle = client.subscribe(
        "dictation:get", {{"dictationId", "d1"}}, [&](const QJsonValue& v) { values.append(v); },
        [&](const ConvexError& e) { error = e; });
    // active() finds subscriptions by name and arguments together.
    EXPECT_EQ(client.active("dictation:get", QJsonObject{{"dictationId", "d1"}}).size(), 1u);
    // pushResult and pushError return how many subscriptions they reached; the error ends the
    // subscription, so the next push reaches none and values keeps one entry.
    EXPECT_EQ(client.pushResult("dictation:get", QJsonObject{{"status", "live"}}), 1);
    EXPECT_EQ(client.pushError("dictation:get", ConvexError{ConvexError::Kind::Decode, "bad"}), 1);
    EXPECT_EQ(client.pushResult("dictation:get", QJsonValue()), 0);
    EXPECT_EQ(values.size(), 1);
    ASSERT_TRUE(error);

    // A null error callback is accepted; resetting the handle releases the subscription, so the
    // push afterwards reaches none.
    auto other = client.subscribe("vocab:get", {}, [&](const QJsonValue& v) { values.append(v); }, nullptr);
    other.reset();
    EXPECT_EQ(client.pushResult("vocab:get", QJsonArray{}), 0);
}

TEST(FakeConvexClient, AuthStateReplaysAndFollowsLogInAndOut) {
    FakeConvexClient client;
    QObject context;
    QList<ConvexAuthState> states;
    // observe() calls back with the current state at once and then on each change, so the first
    // entry is unauthenticated.
    observe(&client, &ConvexClient::authState, &ConvexClient::authStateChanged, &context,
            [&](const ConvexAuthState& s) { states.append(s); });
    ASSERT_EQ(states, QList<ConvexAuthState>{ConvexAuthState::unauthenticated()});

    client.loginResult = ConvexResult<QString>(QStringLiteral("jwt"));
    ASSERT_TRUE(QCoro::waitFor(client.loginFromCache()).ok());
    // A failing logout leaves the state authenticated and emits nothing; logoutCount still counts
    // both attempts.
    client.logoutSucceeds = false;
    QCoro::waitFor(client.logout());
    client.logoutSucceeds = true;
    QCoro::waitFor(client.logout());
    EXPECT_EQ(states, (QList<ConvexAuthState>{ConvexAuthState::unauthenticated(), ConvexAuthState::loading(),
                                              ConvexAuthState::authenticated("jwt"),
                                              ConvexAuthState::unauthenticated()}));
    EXPECT_EQ(client.logoutCount, 2);
}
