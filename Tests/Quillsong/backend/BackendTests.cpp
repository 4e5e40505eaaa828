/*
 * Unit tests of Backend over a fake sign-in client and a fake Convex client, on a virtual
 * scheduler where queued tasks run only at runUntilIdle. The fixture builds each Backend through
 * makeFakeBackend and records the deployment URL and auth provider the Backend hands its Convex
 * factory; signIn() brings it to an authenticated state with its account ensured. Each test pushes
 * auth states, query results or call completions into the fakes, runs the scheduler, then checks
 * the Backend's properties, signal counts, log lines and the calls it sent. The last tests cover
 * the DTO decoders, the shared instance built from installed parts, and sign-out over the real
 * sync client.
 */
#include "Quillsong/backend/Backend.h"

#include "ConvexClient/ConvexSyncClient.h"
#include "Platform/Observe.h"
#include "Platform/SystemLog.h"
#include "Quillsong/backend/BackendTestHelpers.h"
#include "Quillsong/backend/QuillsongConvexAuthProvider.h"
#include "Support/FakeAppShell.h"
#include "Support/FakeBackend.h"
#include "Support/FakeClerkClient.h"
#include "Support/FakeConvexClient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

using BackendTesting::run;

namespace {

// The lastError FailedSignIns expects for a user cancel, in place of the error's own description.
const QString cancelText = QStringLiteral("Sign-in was canceled. Tap Authenticate to try again.");

// A ledger:getBalance result with microUsd kept at a million per coin, e.g. balance(2.5) gives
// microUsd 2500000; ABalanceThatFailsEndsUntilTheNextSignIn shows a result missing microUsd, or
// with either field of the wrong type, is refused.
QJsonObject balance(double coins) {
    return {{"coins", coins}, {"microUsd", coins * 1e6}};
}

// A stats:totals result with every key StatsDecoding walks; each key gets its position plus 0.5,
// so speedMultiplier (1st) is 1.5 and wordsTrimmed (13th) is 13.5.
QJsonObject fullStats() {
    QJsonObject stats;
    const char* keys[] = {
        "speedMultiplier", "wordsTyped",       "rewrites",    "timeSavedSec", "wordsCaptured",
        "talkSec",         "dictations",       "spokenWpm",   "outputWpm",    "avgWordsPerDictation",
        "avgTimeSavedSec", "optimizationRate", "wordsTrimmed"};
    // Starts at 1 so the first key gets 1.5, not 0.5.
    double n = 1;
    for (const char* key : keys)
        stats.insert(QLatin1String(key), n++ + 0.5);
    // Replaces the 7.5 that dictations, the 7th key, got in the loop, so the decoders are shown to
    // take a whole number too.
    stats.insert(QStringLiteral("dictations"), 7); // an integer is a number as well
    return stats;
}

// Each test gets a Backend over fresh fakes; the scheduler is virtual, so nothing the Backend
// queues runs until a test calls runUntilIdle.
class BackendTest : public ::testing::Test {
protected:
    // clerk and convex start null and are dereferenced right after make(), so they point at the
    // fakes the new Backend was built over; each call replaces them.
    std::unique_ptr<Backend>
    make(QString deploymentUrl = QStringLiteral("https://happy-otter-123.convex.cloud")) {
        return makeFakeBackend(scheduler, shell, clerk, convex, std::move(deploymentUrl),
                               [this](const QUrl& url, std::shared_ptr<ConvexAuthProvider> made) {
                                   // One entry per Backend built; a refused deployment URL still
                                   // reaches the factory, as an empty QUrl.
                                   factoryUrls.append(url);
                                   // Kept only so ConfiguresBothClients can check the provider's
                                   // dynamic type.
                                   provider = std::move(made);
                               });
    }

    void SetUp() override { backend = make(); }

    // Started and signed in, with the account ensured; the balance subscription is open.
    void signIn() {
        // The first run delivers the replayed signed-out state, so the authenticated state below
        // is a real change.
        backend->start();
        scheduler.runUntilIdle();
        clerk->email = QStringLiteral("ada@example.com");
        // Set before the authenticated state, because that state starts ensureAccount and the auto
        // result lets it finish in the same run.
        convex->setAutoResult(QStringLiteral("accounts:ensureAccount"), QJsonValue(QStringLiteral("acc_1")));
        convex->setAuthState(ConvexAuthState::authenticated(QStringLiteral("jwt")));
        // Runs the ensureAccount call and then opens the balance subscription, which the Backend
        // waits to open until the mutation is done.
        scheduler.runUntilIdle();
    }

    // Counts emissions of a no-argument signal and returns the counter's index into counters; the
    // counter is shared so the lambda keeps it alive, and context as receiver ends the connection
    // with the fixture.
    int notifications(void (Backend::*signal)()) {
        auto count = std::make_shared<int>(0);
        QObject::connect(backend.get(), signal, &context, [count] { ++*count; });
        counters.push_back(count);
        return int(counters.size()) - 1;
    }

    // Declared first so the scratch home outlives the log capture and the Backend, which write log
    // lines.
    BackendTesting::ScopedHome home;
    SystemLog::Capture log;
    VirtualScheduler scheduler;
    FakeAppShell shell;
    FakeClerkClient* clerk = nullptr;
    FakeConvexClient* convex = nullptr;
    std::shared_ptr<ConvexAuthProvider> provider;
    QList<QUrl> factoryUrls;
    QObject context;
    std::vector<std::shared_ptr<int>> counters;
    // Declared last, so it is destroyed before the scheduler, shell and context it refers to.
    std::unique_ptr<Backend> backend;
};

// Building the Backend configures the sign-in client once and calls the Convex factory once with
// the deployment URL and a QuillsongConvexAuthProvider.
TEST_F(BackendTest, ConfiguresBothClients) {
    EXPECT_EQ(clerk->configureCalls, 1);
    EXPECT_EQ(clerk->publishableKey, QStringLiteral("pk_test_Y2xlcmsuZXhhbXBsZS5jb20k"));
    EXPECT_EQ(clerk->options.keychainService, QStringLiteral("com.orvo.quillsong"));
    EXPECT_EQ(clerk->options.redirectUrl, QStringLiteral("com.orvo.quillsong://callback"));
    EXPECT_EQ(clerk->options.callbackUrlScheme, QStringLiteral("com.orvo.quillsong"));
    ASSERT_EQ(factoryUrls.size(), 1);
    EXPECT_EQ(factoryUrls[0], QUrl(QStringLiteral("https://happy-otter-123.convex.cloud")));
    EXPECT_TRUE(std::dynamic_pointer_cast<QuillsongConvexAuthProvider>(provider));
}

// Only https, or plain http to a loopback address given as IPv4, IPv6 or localhost, is accepted;
// other schemes, plain http to a remote host and an unparsable string are refused with a log line.
TEST_F(BackendTest, ADeploymentOnlyOverHttpsOrOnThisMachine) {
    const std::pair<const char*, bool> cases[] = {
        {"https://happy-otter-123.convex.cloud", true},
        {"http://127.0.0.1:3210", true},
        {"http://[::1]:3210", true},
        {"http://localhost:3210", true},
        {"http://happy-otter-123.convex.cloud", false},
        {"ws://127.0.0.1:3210", false},
        {"ftp://example.com", false},
        {"not a url", false},
    };
    for (const auto& [url, allowed] : cases) {
        // The old Backend goes first so each case checks the URL its own Backend was built with,
        // at index 0.
        backend.reset();
        factoryUrls.clear();
        // A capture per case, so a refusal logged by an earlier case does not count here.
        SystemLog::Capture lines;
        backend = make(QString::fromLatin1(url));
        ASSERT_EQ(factoryUrls.size(), 1);
        EXPECT_EQ(factoryUrls[0], allowed ? QUrl(QString::fromLatin1(url)) : QUrl()) << url;
        EXPECT_EQ(lines.contains(QStringLiteral("deployment URL refused")), !allowed) << url;
    }
}

// The signed-out state is replayed once after start and notifies each property but lastError; a
// second start adds nothing.
TEST_F(BackendTest, TheReplayedSignedOutStateNotifiesAndStartRunsOnce) {
    const int authenticated = notifications(&Backend::isAuthenticatedChanged);
    const int busy = notifications(&Backend::isBusyChanged);
    const int coins = notifications(&Backend::balanceCoinsChanged);
    const int email = notifications(&Backend::emailChanged);
    const int lastError = notifications(&Backend::lastErrorChanged);

    backend->start();
    // Notifications are queued, not emitted inside start().
    EXPECT_EQ(*counters[authenticated], 0); // delivered later, not inside start()
    // Ignored: eventsCalls below stays at 1, so the session sync was started only by the first
    // call.
    backend->start();
    scheduler.runUntilIdle();
    EXPECT_EQ(*counters[authenticated], 1);
    EXPECT_EQ(*counters[busy], 1);
    EXPECT_EQ(*counters[coins], 1);
    EXPECT_EQ(*counters[email], 1);
    // No error has happened, so lastError has not changed.
    EXPECT_EQ(*counters[lastError], 0);
    EXPECT_FALSE(backend->isAuthenticated());
    EXPECT_EQ(clerk->eventsCalls, 1); // one session sync

    // Loading changes nothing; one state, one handling.
    convex->setAuthState(ConvexAuthState::loading());
    convex->setAuthState(ConvexAuthState::unauthenticated());
    scheduler.runUntilIdle();
    EXPECT_EQ(*counters[authenticated], 2);
}

TEST_F(BackendTest, SignedInStateAndItsBalance) {
    std::vector<QVariant> seen;
    // The callback gets each value of balanceCoinsValue as it changes, starting with its value
    // before sign-in.
    observe(backend.get(), &Backend::balanceCoinsValue, &Backend::balanceCoinsChanged, &context,
            [&](const QVariant& v) { seen.push_back(v); });
    signIn();
    EXPECT_TRUE(backend->isAuthenticated());
    EXPECT_FALSE(backend->isBusy());
    EXPECT_EQ(backend->email(), QStringLiteral("ada@example.com"));
    EXPECT_EQ(backend->emailValue(), QVariant(QStringLiteral("ada@example.com")));
    EXPECT_TRUE(log.contains(QStringLiteral("ensureAccount ok")));
    ASSERT_EQ(convex->active(QStringLiteral("ledger:getBalance"), QJsonObject()).size(), 1);

    // The balance is rounded half away from zero: 2.5 becomes 3, -0.5 becomes -1, -2.5 becomes -3,
    // while 2.4999 becomes 2; a null result gives no balance, and 1e30 is clamped to the largest
    // qint64.
    struct Case {
        QJsonValue value;
        std::optional<qint64> coins;
    };
    const Case cases[] = {
        {balance(2.5), 3},
        {balance(2.4999), 2},
        {balance(2.49), 2},
        {balance(-0.5), -1},
        {balance(-2.5), -3},
        {balance(10), 10},
        {QJsonValue::Null, std::nullopt},
        {balance(1e30), std::numeric_limits<qint64>::max()},
    };
    for (const Case& c : cases) {
        convex->pushResult(QStringLiteral("ledger:getBalance"), c.value);
        scheduler.runUntilIdle();
        EXPECT_EQ(backend->balanceCoins(), c.coins)
            << QJsonDocument(QJsonArray{c.value}).toJson().constData();
    }
    // Before any balance arrives the value is an invalid QVariant.
    EXPECT_FALSE(seen.front().isValid()); // absent is undefined for QML
    // The last three cases are 10, null and 1e30, so the third value from the end is the 10.
    EXPECT_EQ(seen.at(seen.size() - 3), QVariant(qint64(10)));

    // Signed out: the account state is cleared, the subscription ended, the last error kept.
    convex->setAuthState(ConvexAuthState::unauthenticated());
    scheduler.runUntilIdle();
    EXPECT_FALSE(backend->isAuthenticated());
    EXPECT_EQ(backend->balanceCoins(), std::nullopt);
    EXPECT_EQ(backend->email(), std::nullopt);
    EXPECT_TRUE(convex->active(QStringLiteral("ledger:getBalance")).empty());
}

// A result of the wrong shape clears the balance and ends the subscription; only the next
// authenticated state opens it again.
TEST_F(BackendTest, ABalanceThatFailsEndsUntilTheNextSignIn) {
    const std::pair<const char*, QJsonValue> failures[] = {
        {"coins only", QJsonObject{{"coins", 3}}},
        {"coins a string", QJsonObject{{"coins", "3"}, {"microUsd", 3e6}}},
        {"microUsd null", QJsonObject{{"coins", 3}, {"microUsd", QJsonValue::Null}}},
        {"an array", QJsonArray{3}},
    };
    signIn();
    for (const auto& [name, value] : failures) {
        SCOPED_TRACE(name);
        // A good balance first, so the change to no balance is visible for every case.
        convex->pushResult(QStringLiteral("ledger:getBalance"), balance(4));
        scheduler.runUntilIdle();
        ASSERT_EQ(backend->balanceCoins(), 4);
        convex->pushResult(QStringLiteral("ledger:getBalance"), value);
        scheduler.runUntilIdle();
        EXPECT_EQ(backend->balanceCoins(), std::nullopt);
        EXPECT_TRUE(convex->active(QStringLiteral("ledger:getBalance")).empty());
        // A new authenticated state reopens the subscription for the next case; ensureAccount
        // still has the auto result signIn() set.
        convex->setAuthState(ConvexAuthState::authenticated(QStringLiteral("jwt")));
        scheduler.runUntilIdle();
    }
    // A server error the same way, without a log line.
    const int before = log.lines().size();
    convex->pushError(QStringLiteral("ledger:getBalance"), ConvexError{ConvexError::Kind::Server, "boom"});
    scheduler.runUntilIdle();
    EXPECT_EQ(backend->balanceCoins(), std::nullopt);
    EXPECT_EQ(log.lines().size(), before);
}

// Each authenticated state calls ensureAccount again and replaces the balance subscription: the
// old one goes inactive and exactly one stays active.
TEST_F(BackendTest, EveryAuthenticatedStateEnsuresTheAccountAndReplacesTheBalance) {
    signIn();
    const auto first = convex->active(QStringLiteral("ledger:getBalance"));
    ASSERT_EQ(first.size(), 1);
    convex->setAuthState(ConvexAuthState::authenticated(QStringLiteral("jwt")));
    scheduler.runUntilIdle();
    EXPECT_EQ(convex->callsTo(QStringLiteral("accounts:ensureAccount")).size(), 2);
    EXPECT_FALSE(first[0]->active);
    EXPECT_EQ(convex->active(QStringLiteral("ledger:getBalance")).size(), 1);
}

// Without an auto result each ensureAccount stays pending until completeNext, so the test can see
// that the balance subscription waits for it and opens even after a failure.
TEST_F(BackendTest, AFailedEnsureAccountIsLoggedAndTheBalanceStillFollowed) {
    backend->start();
    scheduler.runUntilIdle();
    const std::pair<ConvexResult<QJsonValue>, QString> cases[] = {
        {QJsonValue(QJsonValue::Null), QStringLiteral("ensureAccount failed: expected a string, got null")},
        {QJsonValue(5), QStringLiteral("ensureAccount failed: expected a string, got a number")},
        {ConvexError{ConvexError::Kind::Server, QStringLiteral("Uncaught Error: nope")},
         QStringLiteral("ensureAccount failed: Uncaught Error: nope")},
    };
    // Counts every balance subscription ever made, active or not, so it rises by one per case.
    const auto balanceSubscriptions = [&] {
        return std::count_if(convex->subscriptions().begin(), convex->subscriptions().end(),
                             [](const auto& s) { return s->name == QStringLiteral("ledger:getBalance"); });
    };
    for (const auto& [result, line] : cases) {
        const auto before = balanceSubscriptions();
        convex->setAuthState(ConvexAuthState::authenticated(QStringLiteral("jwt")));
        scheduler.runUntilIdle();
        EXPECT_EQ(balanceSubscriptions(), before); // waits for the mutation
        convex->completeNext(QStringLiteral("accounts:ensureAccount"), result);
        scheduler.runUntilIdle();
        // A result that is not a string counts as a failure, named by its JSON type.
        EXPECT_EQ(log.lines().last(), line);
        EXPECT_EQ(balanceSubscriptions(), before + 1);
        EXPECT_EQ(convex->active(QStringLiteral("ledger:getBalance")).size(), 1);
    }
}

// Signed out, startDictation finishes with no id and neither calls the deployment nor logs.
TEST_F(BackendTest, StartDictation) {
    // Signed out: no call, no log line.
    const auto signedOut = run(scheduler, backend->startDictation(true, QStringLiteral("de")));
    ASSERT_TRUE(signedOut);
    EXPECT_EQ(*signedOut, std::nullopt);
    EXPECT_TRUE(convex->calls().empty());
    EXPECT_TRUE(log.lines().isEmpty());

    signIn();
    struct Case {
        std::optional<QString> lang;
        QJsonObject args;
    };
    // lang is sent only when it is a non-empty string; both no language and an empty one leave it
    // out of the arguments.
    const Case cases[] = {
        {std::nullopt, {{"rewrite", true}}},
        {QString(), {{"rewrite", true}}},
        {QStringLiteral("de"), {{"rewrite", true}, {"lang", "de"}}},
    };
    for (const Case& c : cases) {
        // The outer optional is set once the task has finished; the inner one holds the dictation
        // id.
        std::optional<std::optional<QString>> id;
        keep(backend->startDictation(true, c.lang), &id);
        const auto calls = convex->callsTo(QStringLiteral("dictation:start"));
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back().args, c.args);
        // Resolves the oldest pending dictation:start, the one this case just sent.
        convex->completeNext(QStringLiteral("dictation:start"), QJsonValue(QStringLiteral("dict_1")));
        scheduler.runUntilIdle();
        EXPECT_EQ(id, std::optional<QString>(QStringLiteral("dict_1")));
    }

    // A result that is not a string, or a server error, gives no id and a log line carrying the
    // reason.
    const std::pair<ConvexResult<QJsonValue>, QString> failures[] = {
        {QJsonValue(7), QStringLiteral("startDictation failed: expected a string, got a number")},
        {ConvexError{ConvexError::Kind::Server, QStringLiteral("Uncaught ConvexError: Not enough credits")},
         QStringLiteral("startDictation failed: Uncaught ConvexError: Not enough credits")},
    };
    for (const auto& [result, line] : failures) {
        std::optional<std::optional<QString>> id;
        keep(backend->startDictation(false), &id);
        convex->completeNext(QStringLiteral("dictation:start"), result);
        scheduler.runUntilIdle();
        ASSERT_TRUE(id);
        EXPECT_EQ(*id, std::nullopt);
        EXPECT_EQ(log.lines().last(), line);
    }
}

// pushChunk, endDictation, discardDictation and setVocabulary return at once, send their call
// later as a task, and log only a failed result; they are sent even while signed out.
TEST_F(BackendTest, FiredMutationsReturnAtOnceAndOnlyLogTheirFailures) {
    // Sent while signed out as well.
    backend->pushChunk(QStringLiteral("dict_1"), 3, QStringLiteral("AAAA"));
    backend->endDictation(QStringLiteral("dict_1"));
    backend->discardDictation(QStringLiteral("dict_1"));
    backend->setVocabulary({QStringLiteral("Quillsong"), QStringLiteral("Convex")});
    EXPECT_TRUE(convex->calls().empty()); // each runs as its own task, later
    scheduler.runUntilIdle();
    const auto& calls = convex->calls();
    ASSERT_EQ(calls.size(), 4);
    EXPECT_EQ(calls[0].name, QStringLiteral("dictation:pushChunk"));
    EXPECT_EQ(calls[0].args, (QJsonObject{{"dictationId", "dict_1"}, {"seq", 3}, {"b64", "AAAA"}}));
    // seq goes out as an ordinary JSON number.
    EXPECT_EQ(calls[0].args["seq"].type(), QJsonValue::Double); // a plain number, not {"$integer": …}
    EXPECT_EQ(calls[1].name, QStringLiteral("dictation:end"));
    EXPECT_EQ(calls[1].args, (QJsonObject{{"dictationId", "dict_1"}}));
    EXPECT_EQ(calls[2].name, QStringLiteral("dictation:discard"));
    EXPECT_EQ(calls[2].args, (QJsonObject{{"dictationId", "dict_1"}}));
    EXPECT_EQ(calls[3].name, QStringLiteral("vocab:set"));
    EXPECT_EQ(calls[3].args, (QJsonObject{{"words", QJsonArray{"Quillsong", "Convex"}}}));

    // null or a string is a success and logs nothing; any other value, or an error, logs the
    // call's name and the reason.
    const std::pair<ConvexResult<QJsonValue>, QString> results[] = {
        {QJsonValue(QJsonValue::Null), QString()},
        {QJsonValue(QStringLiteral("ok")), QString()},
        {QJsonValue(1),
         QStringLiteral("dictation:pushChunk failed: expected null or a string, got a number")},
        {QJsonValue(QJsonObject{{"a", 1}}),
         QStringLiteral("dictation:end failed: expected null or a string, got an object")},
        {ConvexError{ConvexError::Kind::Connection, QStringLiteral("lost")},
         QStringLiteral("vocab:set failed: lost")},
    };
    // Which call to fire for each result, paired by index.
    const QString names[] = {QStringLiteral("dictation:discard"), QStringLiteral("vocab:set"),
                             QStringLiteral("dictation:pushChunk"), QStringLiteral("dictation:end"),
                             QStringLiteral("vocab:set")};
    for (size_t i = 0; i < std::size(results); ++i) {
        const QString name = names[i];
        if (name == QStringLiteral("dictation:pushChunk"))
            backend->pushChunk(QStringLiteral("d"), 0, QString());
        else if (name == QStringLiteral("dictation:end"))
            backend->endDictation(QStringLiteral("d"));
        else if (name == QStringLiteral("vocab:set"))
            backend->setVocabulary({});
        else
            backend->discardDictation(QStringLiteral("d"));
        scheduler.runUntilIdle();
        const int before = log.lines().size();
        // Completes the most recent call, the one this step just fired.
        convex->complete(convex->calls().size() - 1, results[i].first);
        scheduler.runUntilIdle();
        if (results[i].second.isEmpty())
            EXPECT_EQ(log.lines().size(), before) << i;
        else
            EXPECT_EQ(log.lines().last(), results[i].second);
    }
}

// Signed out, buyCoinsURL gives no URL and sends nothing; signed in, the checkout URL is accepted
// only over https or plain http to a loopback address.
TEST_F(BackendTest, BuyCoinsURLOnlyOverHttps) {
    const auto signedOut = run(scheduler, backend->buyCoinsURL());
    ASSERT_TRUE(signedOut);
    EXPECT_EQ(*signedOut, std::nullopt);
    EXPECT_TRUE(convex->calls().empty());

    signIn();
    struct Case {
        ConvexResult<QJsonValue> result;
        std::optional<QUrl> url;
        QString line; // empty: none
    };
    // Schemes other than https, or plain http to a remote host, are refused with a log line; a
    // string that is not a URL, or an empty one, gives no URL silently; a null result or an error
    // logs a failure.
    const Case cases[] = {
        {QJsonValue(QStringLiteral("https://pay.example.com/c/cs_1")),
         QUrl("https://pay.example.com/c/cs_1"),
         {}},
        {QJsonValue(QStringLiteral("http://127.0.0.1:3210/checkout?session=x")),
         QUrl("http://127.0.0.1:3210/checkout?session=x"),
         {}},
        {QJsonValue(QStringLiteral("http://pay.example.com/c")), std::nullopt,
         QStringLiteral("buyCoins checkout URL refused")},
        {QJsonValue(QStringLiteral("file:///etc/passwd")), std::nullopt,
         QStringLiteral("buyCoins checkout URL refused")},
        {QJsonValue(QStringLiteral("javascript:alert(1)")), std::nullopt,
         QStringLiteral("buyCoins checkout URL refused")},
        {QJsonValue(QStringLiteral("not a url")), std::nullopt, {}},
        {QJsonValue(QStringLiteral("")), std::nullopt, {}},
        {QJsonValue(QJsonValue::Null), std::nullopt,
         QStringLiteral("buyCoins checkout failed: expected a string, got null")},
        {ConvexError{ConvexError::Kind::Server, QStringLiteral("no price")}, std::nullopt,
         QStringLiteral("buyCoins checkout failed: no price")},
    };
    for (const Case& c : cases) {
        std::optional<std::optional<QUrl>> url;
        keep(backend->buyCoinsURL(), &url);
        const auto calls = convex->callsTo(QStringLiteral("checkout:start"));
        ASSERT_FALSE(calls.empty());
        // checkout:start goes out as an action, not a mutation.
        EXPECT_EQ(calls.back().kind, FakeConvexClient::Call::Kind::Action);
        const int before = log.lines().size();
        convex->completeNext(QStringLiteral("checkout:start"), c.result);
        scheduler.runUntilIdle();
        ASSERT_TRUE(url);
        EXPECT_EQ(*url, c.url);
        if (c.line.isEmpty())
            EXPECT_EQ(log.lines().size(), before);
        else
            EXPECT_TRUE(log.lines().last().startsWith(c.line)) << log.lines().last().toStdString();
    }
}

// signIn activates the app shell and turns busy at once, and the browser sign-in starts later as
// its own task.
TEST_F(BackendTest, SignIn) {
    backend->start();
    scheduler.runUntilIdle();
    // Keeps the fake's sign-in pending until releaseSignIn, so busy can be checked while it runs.
    clerk->holdSignIn = true;
    backend->signIn();
    EXPECT_TRUE(backend->isBusy());
    EXPECT_EQ(shell.activations, 1);
    EXPECT_EQ(clerk->signInCalls, 0); // started as a task of its own
    scheduler.runUntilIdle();
    EXPECT_EQ(clerk->signInCalls, 1);
    clerk->releaseSignIn();
    scheduler.runUntilIdle();
    // A successful browser sign-in keeps busy on until the authenticated state arrives.
    EXPECT_TRUE(backend->isBusy()); // success: busy until the next state
    convex->setAutoResult(QStringLiteral("accounts:ensureAccount"), QJsonValue(QStringLiteral("acc")));
    convex->setAuthState(ConvexAuthState::authenticated(QStringLiteral("jwt")));
    scheduler.runUntilIdle();
    EXPECT_FALSE(backend->isBusy());
    EXPECT_TRUE(backend->isAuthenticated());
}

// Signed out of the backend while the sign-in service still holds the session: Authenticate logs the
// backend in from that session instead of sending the user to a browser that would say "already signed in".
TEST_F(BackendTest, SignInUsesTheSessionTheSignInServiceStillHolds) {
    backend->start();
    scheduler.runUntilIdle();
    // A loaded client with an active session makes signIn take the session path.
    clerk->loaded = true;
    clerk->currentSession = FakeClerkClient::activeSession(QStringLiteral("sess_1"));
    const int logins = convex->loginCount;
    // What the Convex client's log-in gives back on this path.
    convex->loginResult = ConvexResult<QString>(QStringLiteral("jwt"));
    convex->setAutoResult(QStringLiteral("accounts:ensureAccount"), QJsonValue(QStringLiteral("acc")));
    backend->signIn();
    scheduler.runUntilIdle();
    EXPECT_EQ(clerk->signInCalls, 0);
    EXPECT_EQ(convex->loginCount, logins + 1);
    EXPECT_TRUE(backend->isAuthenticated());
    EXPECT_FALSE(backend->isBusy());

    // A log-in that fails says why, and frees the button.
    convex->setAuthState(ConvexAuthState::unauthenticated());
    convex->loginResult = ConvexError{ConvexError::Kind::Auth, QStringLiteral("The service is busy.")};
    backend->signIn();
    scheduler.runUntilIdle();
    EXPECT_EQ(clerk->signInCalls, 0);
    EXPECT_FALSE(backend->isAuthenticated());
    EXPECT_FALSE(backend->isBusy());
    EXPECT_EQ(backend->lastError(), QStringLiteral("The service is busy."));
}

// A failed sign-in logs the error's domain, code and description and frees the button; lastError
// is the description, except for a user cancel, which gets cancelText.
TEST_F(BackendTest, FailedSignIns) {
    backend->start();
    scheduler.runUntilIdle();
    const QString webAuth = ClerkError::webAuthenticationDomain;
    struct Case {
        ClerkError error;
        QString lastError;
        QString line;
    };
    const Case cases[] = {
        {ClerkError::userCancel(), cancelText,
         QStringLiteral("sign-in failed (") + webAuth + QStringLiteral(" 1): ") +
             ClerkError::userCancel().description()},
        {ClerkError{webAuth, 2, QStringLiteral("No browser could be opened."), {}},
         QStringLiteral("No browser could be opened."),
         QStringLiteral("sign-in failed (") + webAuth + QStringLiteral(" 2): No browser could be opened.")},
        {ClerkError{ClerkError::clientDomain, 1, QStringLiteral("Not configured."), {}},
         QStringLiteral("Not configured."),
         QStringLiteral("sign-in failed (com.orvo.quillsong.ClerkClientError 1): Not configured.")},
    };
    for (const Case& c : cases) {
        clerk->signInResult = c.error;
        backend->signIn();
        // Cleared synchronously inside signIn, before the failure is delivered.
        EXPECT_EQ(backend->lastError(), std::nullopt); // cleared at each sign-in
        scheduler.runUntilIdle();
        EXPECT_FALSE(backend->isBusy());
        EXPECT_EQ(backend->lastError(), c.lastError);
        EXPECT_EQ(backend->lastErrorValue(), QVariant(c.lastError));
        EXPECT_EQ(log.lines().last(), c.line);
    }
    // Kept across sign-out.
    convex->setAuthState(ConvexAuthState::unauthenticated());
    scheduler.runUntilIdle();
    EXPECT_TRUE(backend->lastError());
}

TEST_F(BackendTest, SignOutAsksTheClientLater) {
    signIn();
    backend->signOut();
    // The log-out waits for the scheduler, like the other calls the Backend sends.
    EXPECT_EQ(convex->logoutCount, 0);
    scheduler.runUntilIdle();
    EXPECT_EQ(convex->logoutCount, 1);
    EXPECT_FALSE(backend->isAuthenticated());
    EXPECT_EQ(backend->email(), std::nullopt);
}

// Each subscription opens its query at once, even signed out; values reach the callbacks only when
// the scheduler runs.
TEST_F(BackendTest, LiveQueriesNeverFail) {
    std::vector<std::optional<Backend::DictationDTO>> dictation;
    std::vector<std::optional<Backend::StatsDTO>> stats;
    std::vector<QStringList> vocabulary;
    auto dictationSub =
        backend->subscribeDictation(QStringLiteral("dict_1"), [&](const auto& v) { dictation.push_back(v); });
    auto statsSub = backend->subscribeStats([&](const auto& v) { stats.push_back(v); });
    auto vocabularySub = backend->subscribeVocabulary([&](const QStringList& v) { vocabulary.push_back(v); });
    ASSERT_EQ(convex->active(QStringLiteral("dictation:get"), QJsonObject{{"dictationId", "dict_1"}}).size(),
              1);
    ASSERT_EQ(convex->active(QStringLiteral("stats:totals"), QJsonObject()).size(), 1);
    ASSERT_EQ(convex->active(QStringLiteral("vocab:get"), QJsonObject()).size(), 1);

    const QJsonObject live{{"status", "live"}, {"liveText", "hello"}, {"rawText", ""}};
    convex->pushResult(QStringLiteral("dictation:get"), live);
    // null decodes to no dictation, which is delivered without ending the subscription: a third
    // value still arrives below.
    convex->pushResult(QStringLiteral("dictation:get"), QJsonValue::Null);
    convex->pushResult(QStringLiteral("stats:totals"), fullStats());
    convex->pushResult(QStringLiteral("vocab:get"), QJsonArray{"a", "b"});
    EXPECT_TRUE(dictation.empty()); // delivered on the main loop, later
    scheduler.runUntilIdle();
    ASSERT_EQ(dictation.size(), 2);
    EXPECT_EQ(dictation[0]->liveText, QStringLiteral("hello"));
    EXPECT_FALSE(dictation[1]);
    ASSERT_EQ(stats.size(), 1);
    EXPECT_EQ(stats[0]->dictations, 7);
    EXPECT_EQ(vocabulary, std::vector<QStringList>{(QStringList{"a", "b"})});

    // A result of the wrong shape, or an error: one final value, then nothing more.
    convex->pushResult(QStringLiteral("dictation:get"), QJsonObject{{"status", "live"}});
    convex->pushError(QStringLiteral("stats:totals"), ConvexError{ConvexError::Kind::Server, "boom"});
    // For the vocabulary, null is the wrong shape and is delivered as an empty list.
    convex->pushResult(QStringLiteral("vocab:get"), QJsonValue::Null);
    scheduler.runUntilIdle();
    // Sent after the queries ended; the callbacks must not see them.
    convex->pushResult(QStringLiteral("dictation:get"), live);
    convex->pushResult(QStringLiteral("vocab:get"), QJsonArray{"c"});
    scheduler.runUntilIdle();
    ASSERT_EQ(dictation.size(), 3);
    EXPECT_FALSE(dictation[2]);
    ASSERT_EQ(stats.size(), 2);
    EXPECT_FALSE(stats[1]);
    EXPECT_EQ(vocabulary, (std::vector<QStringList>{{"a", "b"}, {}}));
    EXPECT_TRUE(dictationSub->isEnded());
    EXPECT_TRUE(convex->active(QStringLiteral("dictation:get")).empty());
    EXPECT_TRUE(convex->active(QStringLiteral("vocab:get")).empty());

    // Releasing the handle ends the query; a value already on its way is not delivered.
    auto again =
        backend->subscribeDictation(QStringLiteral("dict_2"), [&](const auto& v) { dictation.push_back(v); });
    convex->pushResult(QStringLiteral("dictation:get"), live);
    again.reset();
    scheduler.runUntilIdle();
    EXPECT_EQ(dictation.size(), 3);
    EXPECT_TRUE(convex->active(QStringLiteral("dictation:get")).empty());
}

// status, liveText and rawText must be strings; finalText and errorMsg may be absent, null or a
// string; other fields are ignored, and anything but an object is refused.
TEST(BackendRecords, DictationDecoding) {
    const QJsonObject base{{"status", "done"}, {"liveText", "l"}, {"rawText", "r"}};
    // An Undefined value removes the key instead of setting it.
    const auto with = [&](const char* key, const QJsonValue& value) {
        QJsonObject o = base;
        if (value.isUndefined())
            o.remove(QLatin1String(key));
        else
            o.insert(QLatin1String(key), value);
        return o;
    };
    const auto decoded = Backend::DictationDTO::decode(with("finalText", "Final."));
    ASSERT_TRUE(decoded);
    // The absent errorMsg decodes to nullopt.
    EXPECT_EQ(*decoded, (Backend::DictationDTO{"done", "l", "r", QStringLiteral("Final."), std::nullopt}));

    const std::pair<QJsonValue, bool> cases[] = {
        {base, true},
        {with("finalText", QJsonValue::Null), true},
        {with("errorMsg", "oops"), true},
        {with("_id", "x"), true},
        {with("finalText", 3), false},
        {with("errorMsg", QJsonObject()), false},
        {with("status", QJsonValue::Undefined), false},
        {with("status", QJsonValue::Null), false},
        {with("liveText", 1), false},
        {with("rawText", QJsonValue::Undefined), false},
        {QJsonArray{}, false},
        {QJsonValue("done"), false},
    };
    for (const auto& [value, ok] : cases)
        EXPECT_EQ(Backend::DictationDTO::decode(value).has_value(), ok)
            << QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).constData();
    EXPECT_EQ(Backend::DictationDTO::decode(with("finalText", QJsonValue::Null))->finalText, std::nullopt);
}

// Each stats key is required and must be a number; null, a string or a missing key makes decode
// fail.
TEST(BackendRecords, StatsDecoding) {
    const auto stats = Backend::StatsDTO::decode(fullStats());
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->speedMultiplier, 1.5);
    // The whole number 7 decodes like the other values.
    EXPECT_EQ(stats->dictations, 7);
    EXPECT_EQ(stats->wordsTrimmed, 13.5);
    for (const QString& key : fullStats().keys()) {
        for (const QJsonValue& bad :
             {QJsonValue(QJsonValue::Null), QJsonValue("1"), QJsonValue(QJsonValue::Undefined)}) {
            QJsonObject o = fullStats();
            if (bad.isUndefined())
                o.remove(key);
            else
                o.insert(key, bad);
            EXPECT_FALSE(Backend::StatsDTO::decode(o)) << key.toStdString();
        }
    }
}

TEST(BackendShared, MadeOnFirstUseFromTheInstalledParts) {
    // The shared instance is never destroyed, so what it refers to lives as long.
    static VirtualScheduler scheduler;
    static FakeAppShell shell;
    auto clerk = std::make_unique<FakeClerkClient>(scheduler);
    ClerkClient* installedClerk = clerk.get();
    int made = 0;
    // install only stores the parts; the first shared() builds the Backend from them.
    Backend::install(Backend::Parts{
        .scheduler = scheduler,
        .appShell = shell,
        .clerk = std::move(clerk),
        .makeConvex = [&made](const QUrl&,
                              std::shared_ptr<ConvexAuthProvider>) -> std::unique_ptr<ConvexClient> {
            ++made;
            return std::make_unique<FakeConvexClient>();
        },
        .convexDeploymentURL = QStringLiteral("http://127.0.0.1:3210"),
        .clerkPublishableKey = QStringLiteral("pk_test_x"),
    });
    // install alone does not call the Convex factory.
    EXPECT_EQ(made, 0);
    Backend& first = Backend::shared();
    // Later calls give the same instance without building another.
    EXPECT_EQ(&Backend::shared(), &first);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(&first.clerk(), installedClerk);
}

// Sign-out with the real backend client (not connected): the sign-in service is signed out twice, once by
// the client's log-out and once by the session sync seeing the session end.
TEST(BackendSignOut, SignsOutOfTheSignInServiceTwice) {
    BackendTesting::ScopedHome home;
    SystemLog::Capture log;
    VirtualScheduler scheduler;
    FakeAppShell shell;
    auto clerkOwned = std::make_unique<FakeClerkClient>(scheduler);
    FakeClerkClient& clerk = *clerkOwned;
    clerk.loaded = true;
    clerk.currentSession = FakeClerkClient::activeSession(QStringLiteral("sess_1"));
    clerk.email = QStringLiteral("ada@example.com");
    clerk.defaultTokenResult = std::optional<QString>(QStringLiteral("h.eyJhdWQiOiJjb252ZXgifQ.s"));
    Backend backend(Backend::Parts{
        .scheduler = scheduler,
        .appShell = shell,
        .clerk = std::move(clerkOwned),
        .makeConvex = [&](const QUrl&,
                          std::shared_ptr<ConvexAuthProvider> provider) -> std::unique_ptr<ConvexClient> {
            // The real sync client with an empty URL never connects; it gets its identity token
            // through the provider from the fake sign-in client.
            return std::make_unique<ConvexSyncClient>(QUrl(), std::move(provider), scheduler);
        },
        .convexDeploymentURL = QStringLiteral("http://127.0.0.1:9"),
        .clerkPublishableKey = QStringLiteral("pk_test_x"),
    });
    backend.start();
    scheduler.runUntilIdle();
    // Authenticated from the restored session with no connection to any deployment.
    ASSERT_TRUE(backend.isAuthenticated());
    EXPECT_EQ(backend.email(), QStringLiteral("ada@example.com"));

    backend.signOut();
    scheduler.runUntilIdle();
    EXPECT_EQ(clerk.signOutCalls, 2);
    EXPECT_FALSE(backend.isAuthenticated());
    EXPECT_EQ(backend.email(), std::nullopt);
}

} // namespace
