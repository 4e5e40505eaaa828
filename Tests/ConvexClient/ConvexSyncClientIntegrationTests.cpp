#include "ConvexClient/ConvexSyncClient.h"
#include "Platform/SystemLog.h"
#include "Platform/linux/QtScheduler.h"
#include "Support/NodeServer.h"
#include "Support/Tasks.h"
#include "Support/VirtualScheduler.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <deque>
#include <gtest/gtest.h>
#include <qcoro/qcorotimer.h>
#include <sys/resource.h>
#include <utility>

// The real client against the fake deployment over loopback (Tests/Servers/convex). The fake checks every
// message the client sends; each test ends by asserting that it saw no protocol violation.

namespace {

// A token provider that hands out whatever the test queued (minted by the fake deployment's test keys).
class ScriptedProvider final : public ConvexAuthProvider {
public:
    std::deque<ConvexResult<QString>> tokens;
    std::optional<ConvexResult<QString>> fallback; // given when the queue is empty
    int loginFromCacheCalls = 0;
    bool holdNextFromCache = false; // the next loginFromCache answers only once released
    bool released = false;
    bool logoutFails = false;
    int logoutCalls = 0;
    TokenCallback callback;

    QCoro::Task<ConvexResult<QString>> login(TokenCallback onIdToken) override {
        return next(std::move(onIdToken));
    }
    QCoro::Task<ConvexResult<QString>> loginFromCache(TokenCallback onIdToken) override {
        ++loginFromCacheCalls;
        return next(std::move(onIdToken), std::exchange(holdNextFromCache, false));
    }
    QCoro::Task<ConvexResult<ConvexDone>> logout() override {
        ++logoutCalls;
        callback = nullptr;
        if (logoutFails)
            co_return ConvexError{ConvexError::Kind::Auth, QStringLiteral("sign-out failed")};
        co_return ConvexDone{};
    }
    QString extractIdToken(const QString& loginResult) const override { return loginResult; }

private:
    QCoro::Task<ConvexResult<QString>> next(TokenCallback onIdToken, bool held = false) {
        callback = std::move(onIdToken);
        // Answer from the event loop, as a real provider waiting for the network would.
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        while (held && !released)
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        if (tokens.empty())
            co_return fallback.value_or(ConvexError{ConvexError::Kind::Auth, QStringLiteral("no session")});
        auto result = tokens.front();
        tokens.pop_front();
        co_return result;
    }
};

class ConvexSyncClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = std::make_unique<NodeServer>(
            QStringLiteral("convex/server.js"),
            QStringList{"--test-keys", "--test-functions", "--ping-ms", "100000"});
        ASSERT_TRUE(server->start());
        provider = std::make_shared<ScriptedProvider>();
    }
    void TearDown() override {
        client.reset();
        if (server && server->isRunning()) {
            EXPECT_EQ(control("GET", "violations").value("violations").toArray(), QJsonArray{});
        }
    }

    void makeClient(ConvexSyncClient::Options options = {}) {
        client = std::make_unique<ConvexSyncClient>(QUrl(server->baseUrl()), provider, scheduler, options);
    }

    QJsonObject control(const char* method, const QString& name, const QJsonObject& body = {}) {
        QNetworkRequest request(QUrl(server->baseUrl() + "/_control/" + name));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        QNetworkReply* reply = QByteArray(method) == "GET"
                                   ? network.get(request)
                                   : network.post(request, QJsonDocument(body).toJson());
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
        reply->deleteLater();
        return answer;
    }

    QString token(QJsonObject options = {}) {
        return control("POST", "token", options).value("token").toString();
    }

    bool waitFor(const std::function<bool()>& condition, int timeoutMs = 10000) {
        return QTest::qWaitFor(condition, timeoutMs);
    }
    // The task's result, or a failed test (and a default result) when it does not finish in time: a fault
    // in the client must not turn into a hang.
    template <class T> T finish(QCoro::Task<T>&& task, int timeoutMs = 10000) {
        return awaitWithEvents(std::move(task), timeoutMs);
    }
    void finish(QCoro::Task<>&& task, int timeoutMs = 10000) {
        bool done = false;
        keepVoid(std::move(task), &done);
        EXPECT_TRUE(waitFor([&] { return done; }, timeoutMs));
    }

    ConvexResult<QJsonValue> mutation(const QString& name, const QJsonObject& args = {}) {
        return finish(client->mutation(name, args));
    }

    // Logs in as sub and waits until the deployment has accepted the identity.
    void signIn(const QString& sub) {
        provider->tokens.push_back(token({{"sub", sub}}));
        auto result = finish(client->loginFromCache());
        ASSERT_TRUE(result.ok());
        ASSERT_TRUE(waitFor([&] { return subjectOnServer() == sub; }));
    }

    QString subjectOnServer() {
        for (const auto& c : control("GET", "state").value("connections").toArray()) {
            if (c.toObject().value("open").toBool())
                return c.toObject().value("subject").toString();
        }
        return {};
    }

    int callCount(const QString& name) {
        return control("GET", "state").value("callCounts").toObject().value(name).toInt();
    }

    // The messages the client sent of one type, oldest first.
    QList<QJsonObject> sent(const QString& type) {
        QList<QJsonObject> out;
        for (const auto& m : control("GET", "messages").value("messages").toArray()) {
            const QJsonObject message = m.toObject().value("message").toObject();
            if (message.value("type").toString() == type)
                out.append(message);
        }
        return out;
    }

    struct Stream {
        QList<QJsonValue> values;
        std::optional<ConvexError> error;
        std::unique_ptr<ConvexSubscription> handle;
    };
    std::unique_ptr<Stream> follow(const QString& name, const QJsonObject& args = {}) {
        auto stream = std::make_unique<Stream>();
        Stream* s = stream.get();
        stream->handle = client->subscribe(
            name, args, [s](const QJsonValue& v) { s->values.append(v); },
            [s](const ConvexError& e) { s->error = e; });
        return stream;
    }

    QtScheduler scheduler;
    QNetworkAccessManager network;
    std::unique_ptr<NodeServer> server;
    std::shared_ptr<ScriptedProvider> provider;
    std::unique_ptr<ConvexSyncClient> client;
};

} // namespace

TEST_F(ConvexSyncClientTest, SubscriptionsFollowChangesAndMutationsReadTheirWrites) {
    makeClient();
    signIn("user_a");
    ASSERT_TRUE(mutation("accounts:ensureAccount").ok());

    auto vocab = follow("vocab:get");
    auto balance = follow("ledger:getBalance");
    ASSERT_TRUE(waitFor([&] { return !vocab->values.isEmpty() && !balance->values.isEmpty(); }));
    EXPECT_EQ(vocab->values.last(), QJsonValue(QJsonArray{}));
    EXPECT_EQ(balance->values.last().toObject().value("coins").toDouble(), 10.0);

    // The mutation resolves only once the subscription already shows the write.
    auto set = mutation("vocab:set", {{"words", QJsonArray{"Quillsong", "Convex"}}});
    ASSERT_TRUE(set.ok());
    EXPECT_TRUE(set.value().isNull());
    EXPECT_EQ(vocab->values.last(), QJsonValue(QJsonArray{"Quillsong", "Convex"}));

    control("POST", "account", {{"sub", "user_a"}, {"coins", 2.5}});
    ASSERT_TRUE(waitFor([&] { return balance->values.last().toObject().value("coins").toDouble() == 2.5; }));

    // A second subscriber of the same query shares it and gets the current result at once.
    auto again = follow("vocab:get");
    ASSERT_TRUE(waitFor([&] { return !again->values.isEmpty(); }));
    EXPECT_EQ(again->values.first(), QJsonValue(QJsonArray{"Quillsong", "Convex"}));
    again.reset();
    vocab.reset();
    balance.reset();
    ASSERT_TRUE(waitFor([&] {
        const auto connections = control("GET", "state").value("connections").toArray();
        return connections.last().toObject().value("queries").toArray().isEmpty();
    }));

    // Numbers travel as plain JSON numbers; the socket names the client so no Transition is chunked.
    auto id = mutation("dictation:start", {{"rewrite", false}});
    ASSERT_TRUE(id.ok());
    ASSERT_TRUE(
        mutation("dictation:pushChunk", {{"dictationId", id.value()}, {"seq", 3.0}, {"b64", "AAAA"}}).ok());
    const QJsonObject pushed = sent("Mutation").last();
    EXPECT_EQ(pushed.value("args").toArray().at(0).toObject().value("seq"), QJsonValue(3));
    const QJsonObject connection = control("GET", "state").value("connections").toArray().first().toObject();
    EXPECT_EQ(connection.value("convexClient").toString(), QString::fromLatin1(ConvexSyncClient::ClientName));
    EXPECT_EQ(connection.value("path").toString(), QStringLiteral("/api/sync"));
    EXPECT_EQ(connection.value("lastCloseReason").toString(), QStringLiteral("InitialConnect"));
}

TEST_F(ConvexSyncClientTest, ServerErrorsCarryTheServersMessageAndData) {
    makeClient();
    auto signedOut = mutation("dictation:start", {{"rewrite", false}});
    ASSERT_FALSE(signedOut.ok());
    EXPECT_EQ(signedOut.error().kind, ConvexError::Kind::Server);
    EXPECT_TRUE(signedOut.error().message.contains("Not authenticated"));

    signIn("user_poor");
    control("POST", "account", {{"sub", "user_poor"}, {"coins", 0}});
    auto refused = mutation("dictation:start", {{"rewrite", true}, {"lang", "eng"}});
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.error().message.contains("Not enough credits"));
    EXPECT_EQ(refused.error().data.toObject().value("code").toString(),
              QStringLiteral("INSUFFICIENT_CREDITS"));

    auto action = finish(client->action("checkout:start"));
    ASSERT_TRUE(action.ok());
    EXPECT_TRUE(action.value().toString().startsWith(server->baseUrl() + "/checkout"));

    auto bad = mutation("vocab:set", {{"$words", QJsonArray{}}});
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().kind, ConvexError::Kind::InvalidArgument);
}

TEST_F(ConvexSyncClientTest, ResultsThatDoNotDecodeFailTheCallOrEndTheStream) {
    makeClient();
    signIn("user_a");
    control("POST", "override",
            {{"function", "testing:echoQuery"},
             {"value", QJsonObject{{"n", QJsonObject{{"$integer", "BQAAAAAAAAA="}}},
                                   {"b", QJsonObject{{"$bytes", "AQID"}}}}}});
    auto good = follow("testing:echoQuery");
    ASSERT_TRUE(waitFor([&] { return !good->values.isEmpty(); }));
    EXPECT_EQ(good->values.last(), QJsonValue(QJsonObject{{"n", 5}, {"b", "AQID"}}));

    control("POST", "override",
            {{"function", "stats:totals"}, {"value", QJsonObject{{"x", QJsonObject{{"$integer", "AQ=="}}}}}});
    auto stats = follow("stats:totals");
    ASSERT_TRUE(waitFor([&] { return stats->error.has_value(); }));
    EXPECT_EQ(stats->error->kind, ConvexError::Kind::Decode);
    EXPECT_TRUE(stats->values.isEmpty());

    control("POST", "override", {{"function", "vocab:get"}, {"error", "Uncaught Error: boom"}});
    auto failing = follow("vocab:get");
    ASSERT_TRUE(waitFor([&] { return failing->error.has_value(); }));
    EXPECT_EQ(failing->error->kind, ConvexError::Kind::Server);
    EXPECT_EQ(failing->error->message, QStringLiteral("Uncaught Error: boom"));

    control(
        "POST", "override",
        {{"function", "vocab:set"}, {"value", QJsonObject{{"f", QJsonObject{{"$float", "AAAAAAAA8D8="}}}}}});
    auto set = mutation("vocab:set", {{"words", QJsonArray{}}});
    ASSERT_FALSE(set.ok());
    EXPECT_EQ(set.error().kind, ConvexError::Kind::Decode);
}

TEST_F(ConvexSyncClientTest, AuthIsConfirmedRejectedAndRefreshed) {
    SystemLog::Capture log;
    // Refresh a few seconds after a token is issued: the tokens live an hour and their iat is in whole
    // seconds, so a one-second margin could run out before the first check on a busy machine.
    ConvexSyncClient::Options options;
    options.tokenRefreshLeeway = std::chrono::seconds(3595);
    makeClient(options);
    QList<ConvexAuthState> states;
    QObject::connect(client.get(), &ConvexClient::authStateChanged, client.get(),
                     [&](const ConvexAuthState& s) { states.append(s); });

    // A refused token: the client asks the provider again and goes on with the fresh one.
    const QString rejected = token({{"sub", "user_a"}, {"badSignature", true}});
    const QString first = token({{"sub", "user_a"}});
    const QString refreshed = token({{"sub", "user_b"}});
    provider->tokens = {rejected, first, refreshed};
    auto login = finish(client->loginFromCache());
    ASSERT_TRUE(login.ok());
    ASSERT_EQ(states.size(), 2);
    EXPECT_EQ(states[0].kind, ConvexAuthState::Kind::Loading);
    EXPECT_EQ(states[1], ConvexAuthState::authenticated(rejected));
    ASSERT_TRUE(waitFor([&] { return subjectOnServer() == "user_a"; }));
    EXPECT_EQ(provider->loginFromCacheCalls, 2);

    // Near expiry the client fetches a fresh token and switches the socket to it, without a new report.
    auto who = follow("testing:whoami");
    ASSERT_TRUE(
        waitFor([&] { return !who->values.isEmpty() && who->values.last() == QJsonValue("user_b"); }));
    EXPECT_GE(provider->loginFromCacheCalls, 3);
    EXPECT_EQ(states.size(), 2);

    // An identity that expires while in use is replaced too.
    provider->fallback = token({{"sub", "user_c"}});
    control("POST", "expireIdentity");
    ASSERT_TRUE(
        waitFor([&] { return !who->values.isEmpty() && who->values.last() == QJsonValue("user_c"); }));

    // A failed log-out changes nothing; a successful one signs the socket out.
    provider->logoutFails = true;
    finish(client->logout());
    EXPECT_TRUE(client->authState().isAuthenticated());
    EXPECT_TRUE(log.contains("log-out failed"));
    provider->logoutFails = false;
    finish(client->logout());
    EXPECT_EQ(client->authState(), ConvexAuthState::unauthenticated());
    ASSERT_TRUE(waitFor([&] { return who->values.last().isNull(); }));

    for (const QString& line : log.lines()) {
        for (const QString& t : {rejected, first, refreshed})
            EXPECT_FALSE(line.contains(t.section('.', 2))) << line.toStdString();
    }
}

TEST_F(ConvexSyncClientTest, RepeatedRefusalsEndInUnauthenticatedAndAFailedLoginReportsIt) {
    makeClient();
    provider->fallback = token({{"aud", "someone-else"}});
    ASSERT_TRUE(finish(client->loginFromCache()).ok());
    ASSERT_TRUE(waitFor([&] { return client->authState() == ConvexAuthState::unauthenticated(); }));
    EXPECT_EQ(provider->loginFromCacheCalls, 3);
    // The client goes on without an identity.
    auto who = follow("testing:whoami");
    ASSERT_TRUE(waitFor([&] { return !who->values.isEmpty(); }));
    EXPECT_TRUE(who->values.last().isNull());

    provider->fallback = ConvexError{ConvexError::Kind::Auth, QStringLiteral("noActiveSession")};
    auto failed = finish(client->loginFromCache());
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message, QStringLiteral("noActiveSession"));
    EXPECT_EQ(client->authState(), ConvexAuthState::unauthenticated());
}

TEST_F(ConvexSyncClientTest, AMutationPendingAcrossAReconnectIsAppliedOnce) {
    makeClient();
    signIn("user_a");
    ASSERT_TRUE(mutation("accounts:ensureAccount").ok());

    // Dropped after the commit, before the answer: the replay is answered from the stored outcome.
    control("POST", "dropOnMutation", {{"function", "vocab:set"}, {"when", "afterCommit"}});
    ASSERT_TRUE(mutation("vocab:set", {{"words", QJsonArray{"once"}}}).ok());
    EXPECT_EQ(callCount("vocab:set"), 1);

    // Answered, but the covering Transition is held back when the socket drops.
    control("POST", "hold", {{"hold", true}});
    auto task = client->mutation("vocab:set", {{"words", QJsonArray{"twice"}}});
    ASSERT_TRUE(waitFor([&] { return callCount("vocab:set") == 2; }));
    control("POST", "drop", {{"mode", "terminate"}});
    control("POST", "hold", {{"hold", false}});
    auto result = finish(std::move(task));
    ASSERT_TRUE(result.ok());
    const QJsonObject state = control("GET", "state");
    EXPECT_EQ(state.value("callCounts").toObject().value("vocab:set").toInt(), 2);
    EXPECT_EQ(state.value("replays").toArray().size(), 2);
    EXPECT_EQ(state.value("accounts").toArray().first().toObject().value("vocab"),
              QJsonValue(QJsonArray{"twice"}));
    // Every reconnect came back with the same session and the highest timestamp seen.
    const auto connects = sent("Connect");
    ASSERT_GE(connects.size(), 3);
    for (const auto& c : connects) {
        EXPECT_EQ(c.value("sessionId"), connects.first().value("sessionId"));
    }
    EXPECT_TRUE(connects.last().contains("maxObservedTimestamp"));
    EXPECT_TRUE(subjectOnServer() == "user_a");
}

TEST_F(ConvexSyncClientTest, AnActionInFlightFailsWhenTheConnectionDrops) {
    makeClient();
    signIn("user_a");
    control("POST", "actionDelay", {{"ms", 3000}});
    auto task = client->action("checkout:start");
    ASSERT_TRUE(waitFor([&] { return callCount("checkout:start") == 1; }));
    control("POST", "drop");
    auto result = finish(std::move(task));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, ConvexError::Kind::Connection);
    EXPECT_EQ(result.error().message, QStringLiteral("Connection lost while action was in flight"));
    // It is not sent again after the reconnect.
    control("POST", "actionDelay", {{"ms", 0}});
    ASSERT_TRUE(finish(client->action("checkout:start")).ok());
    EXPECT_EQ(callCount("checkout:start"), 2);
}

TEST_F(ConvexSyncClientTest, ALostConnectionIsLoggedAsLostNotAsANormalClose) {
    ConvexSyncClient::Options quick;
    quick.reconnectBackoff = std::chrono::milliseconds(50);
    makeClient(quick);
    ASSERT_TRUE(waitFor([&] { return client->isConnected(); }));

    SystemLog::Capture log;
    control("POST", "drop", {{"mode", "terminate"}});
    ASSERT_TRUE(waitFor([&] { return client->connectionCount() >= 2 && client->isConnected(); }));
    EXPECT_TRUE(log.contains("Convex: connection lost: ")) << log.lines().join('\n').toStdString();
    EXPECT_FALSE(log.contains("closed with code"));

    // A close frame is still reported with its code and reason.
    control("POST", "drop", {{"mode", "close"}, {"code", 1011}, {"reason", "InternalServerError"}});
    ASSERT_TRUE(waitFor([&] { return client->connectionCount() >= 3 && client->isConnected(); }));
    EXPECT_TRUE(log.contains("Convex: connection closed with code 1011: InternalServerError"))
        << log.lines().join('\n').toStdString();
    EXPECT_EQ(log.lines().filter("connection lost").size(), 1);
}

TEST_F(ConvexSyncClientTest, AResultThatArrivesWithAFailureIsDeliveredBeforeIt) {
    makeClient();
    signIn("user_a");
    ASSERT_TRUE(mutation("accounts:ensureAccount").ok());
    auto vocab = follow("vocab:get");
    ASSERT_TRUE(waitFor([&] { return !vocab->values.isEmpty(); }));

    const QJsonObject answer =
        control("POST", "updateThenFail",
                {{"function", "vocab:get"}, {"value", QJsonArray{"last"}}, {"error", "gone"}});
    ASSERT_EQ(answer.value("sent").toInt(), 1);
    ASSERT_TRUE(waitFor([&] { return vocab->error.has_value(); }));
    EXPECT_EQ(vocab->values.last(), QJsonValue(QJsonArray{"last"}));
    EXPECT_TRUE(vocab->error->message.contains("gone"));
    // The client removes the failed query and the socket stays healthy.
    ASSERT_TRUE(mutation("vocab:set", {{"words", QJsonArray{"after"}}}).ok());
    EXPECT_EQ(vocab->values.last(), QJsonValue(QJsonArray{"last"}));
}

TEST_F(ConvexSyncClientTest, HostileFramesCloseTheConnectionAndTheClientRecovers) {
    SystemLog::Capture log;
    ConvexSyncClient::Options quick;
    quick.reconnectBackoff = std::chrono::milliseconds(50);
    makeClient(quick);
    signIn("user_a");
    QByteArray deep;
    for (int i = 0; i < 5000; ++i)
        deep += "[";
    const QString frames[] = {
        "not json",
        "[]",
        R"({"type":"Surprise"})",
        R"({"type":"Transition"})",
        R"({"type":"Transition","startVersion":{"querySet":9,"identity":0,"ts":"AAAAAAAAAAA="},"endVersion":{"querySet":9,"identity":0,"ts":"AAAAAAAAAAA="},"modifications":[]})",
        R"({"type":"MutationResponse","requestId":"x","success":true})",
        R"({"type":"TransitionChunk","chunk":"{","partNumber":0,"totalParts":2,"transitionId":"1"})",
        R"({"type":"FatalError","error":"bad things"})",
        QString::fromLatin1(deep),
    };
    int connections = client->connectionCount();
    for (const QString& frame : frames) {
        control("POST", "send", {{"frame", frame}});
        ASSERT_TRUE(
            waitFor([&] { return client->connectionCount() > connections && client->isConnected(); }, 15000))
            << frame.left(80).toStdString();
        connections = client->connectionCount();
    }
    EXPECT_TRUE(log.contains("bad message"));
    EXPECT_TRUE(log.contains("fatal error from the deployment"));
    // Still working, still signed in.
    ASSERT_TRUE(waitFor([&] { return subjectOnServer() == "user_a"; }));
    ASSERT_TRUE(mutation("accounts:ensureAccount").ok());
}

TEST_F(ConvexSyncClientTest, TokenRefreshKeepsItsPaceWhenTheClockJumps) {
    // The clock jumps 35 days after the deployment measured the skew (a resume, a corrected clock): ahead,
    // every token looks expired; behind, the next refresh lies beyond what a timer can hold.
    for (const qint64 jumpDays : {35, -35}) {
        qint64 shiftMs = 0;
        ConvexSyncClient::Options options;
        options.wallClock = [&shiftMs] { return QDateTime::currentMSecsSinceEpoch() + shiftMs; };
        makeClient(options);
        provider->tokens.clear();
        for (int i = 0; i < 20; ++i)
            provider->tokens.push_back(token({{"sub", "user_a"}, {"ttlSeconds", 10}}));
        ASSERT_TRUE(finish(client->loginFromCache()).ok());
        ASSERT_TRUE(waitFor([&] { return subjectOnServer() == "user_a"; }));
        shiftMs = jumpDays * 24 * 3600 * 1000;
        const int before = provider->loginFromCacheCalls;
        QTest::qWait(5000);
        // Ten-second tokens refreshed 8 s ahead: about one refresh every 2 s, neither none nor a flood.
        const int refreshes = provider->loginFromCacheCalls - before;
        EXPECT_GE(refreshes, 2) << jumpDays;
        EXPECT_LE(refreshes, 4) << jumpDays;
        client.reset();
    }
}

// A refresh for an earlier log-in that is still waiting for the sign-in service does not hold back the
// refreshes of the log-in that replaced it.
TEST_F(ConvexSyncClientTest, ARefreshOutdatedByANewLogInDoesNotHoldBackTheNewOnes) {
    makeClient();
    // Ten-second tokens, refreshed 8 s ahead of their expiry.
    provider->tokens.push_back(token({{"sub", "user_a"}, {"ttlSeconds", 10}}));
    ASSERT_TRUE(finish(client->loginFromCache()).ok());
    provider->holdNextFromCache = true;
    ASSERT_TRUE(waitFor([&] { return subjectOnServer() == "user_a"; }));
    ASSERT_TRUE(waitFor([&] { return provider->loginFromCacheCalls == 2; })); // its refresh, held

    provider->tokens.push_back(token({{"sub", "user_b"}, {"ttlSeconds", 10}}));
    ASSERT_TRUE(finish(client->login()).ok());
    ASSERT_TRUE(waitFor([&] { return subjectOnServer() == "user_b"; }));
    provider->fallback = token({{"sub", "user_b"}});
    EXPECT_TRUE(waitFor([&] { return provider->loginFromCacheCalls >= 3; }));
    provider->released = true;
}

TEST_F(ConvexSyncClientTest, ASilentServerIsLeftAndReconnected) {
    ConvexSyncClient::Options options;
    options.serverInactivity = std::chrono::milliseconds(400);
    {
        // A deployment that keeps talking (a ping every 100 ms) is never left, however long it runs.
        NodeServer talking(QStringLiteral("convex/server.js"), {"--test-keys", "--ping-ms", "100"});
        ASSERT_TRUE(talking.start());
        ConvexSyncClient chatty(QUrl(talking.baseUrl()), provider, scheduler, options);
        ASSERT_TRUE(waitFor([&] { return chatty.isConnected(); }));
        QTest::qWait(1500);
        EXPECT_EQ(chatty.connectionCount(), 1);
    }
    makeClient(options);
    ASSERT_TRUE(waitFor([&] { return client->connectionCount() >= 2; }));
    ASSERT_TRUE(waitFor([&] { return client->isConnected(); }));
    EXPECT_EQ(sent("Connect").at(1).value("lastCloseReason").toString(), QStringLiteral("InactiveServer"));
}

TEST_F(ConvexSyncClientTest, ReconnectsBackOffUpToTheCeilingAndStartOverAfterAGoodConnection) {
    quint16 port = 0;
    {
        QTcpServer probe; // a free port where no deployment listens yet
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
        port = probe.serverPort();
    }
    VirtualScheduler virtualTime;
    SystemLog::Capture log;
    const auto failures = [&] { return log.lines().filter(QStringLiteral("could not connect")).size(); };
    ConvexSyncClient late(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port)), provider, virtualTime);
    const auto settle = [&](const std::function<bool()>& condition) {
        return waitUntil(condition, 10000, [&] { virtualTime.runUntilIdle(); });
    };
    // After each failure the only timer is the next try: 1 s doubled per failure up to 16 s, each ±50 %.
    for (int failure = 0; failure < 8; ++failure) {
        ASSERT_TRUE(settle([&] { return failures() == failure + 1; }));
        const auto delay = virtualTime.nextDueIn();
        ASSERT_TRUE(delay);
        const double nominal = std::min(1000.0 * (1 << failure), 16000.0);
        EXPECT_GE(double(delay->count()), 0.5 * nominal) << "failure " << failure;
        EXPECT_LE(double(delay->count()), 1.5 * nominal) << "failure " << failure;
        if (failure < 7)
            virtualTime.advance(*delay);
    }

    // The deployment comes up; once the connection has proved good, a drop is retried after the first delay.
    server = std::make_unique<NodeServer>(QStringLiteral("convex/server.js"),
                                          QStringList{"--test-keys", "--test-functions", "--ping-ms",
                                                      "100000", "--port", QString::number(port)});
    ASSERT_TRUE(server->start());
    virtualTime.advance(*virtualTime.nextDueIn());
    std::optional<QJsonValue> echoed;
    auto echo = late.subscribe(
        QStringLiteral("testing:echoQuery"), {{"n", 1}}, [&](const QJsonValue& value) { echoed = value; },
        [](const ConvexError&) {});
    ASSERT_TRUE(settle([&] { return echoed.has_value(); }));
    control("POST", "drop", {{"mode", "terminate"}});
    ASSERT_TRUE(settle([&] { return log.contains("connection lost"); }));
    const auto delay = virtualTime.nextDueIn();
    ASSERT_TRUE(delay);
    EXPECT_LE(delay->count(), 1500);
}

namespace {

// A WebSocket endpoint that completes the handshake and then sends a 1 GiB text frame, slowly.
class HugeFrameServer {
public:
    bool start() {
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                ++connections;
                QObject::connect(socket, &QTcpSocket::disconnected, socket, [this] { ++disconnections; });
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] { answer(socket); });
            }
        });
        return server_.listen(QHostAddress::LocalHost);
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort())); }
    int connections = 0;
    int disconnections = 0;

private:
    static void answer(QTcpSocket* socket) {
        QByteArray request = socket->property("request").toByteArray() + socket->readAll();
        socket->setProperty("request", request);
        if (socket->property("upgraded").toBool() || !request.contains("\r\n\r\n"))
            return; // the client's own frames are of no interest
        socket->setProperty("upgraded", true);
        QByteArray key;
        for (const QByteArray& line : request.split('\n'))
            if (line.toLower().startsWith("sec-websocket-key:"))
                key = line.mid(line.indexOf(':') + 1).trimmed();
        const QByteArray accept =
            QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1)
                .toBase64();
        socket->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Accept: " +
                      accept + "\r\n\r\n");
        QByteArray frame("\x81\x7f", 2); // final text frame, 64-bit length follows
        const quint64 length = quint64(1) << 30;
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.append(char((length >> shift) & 0xff));
        socket->write(frame);
        // The payload keeps coming, so the socket's own wait for a stalled frame never ends it.
        auto* feed = new QTimer(socket);
        QObject::connect(feed, &QTimer::timeout, socket,
                         [socket] { socket->write(QByteArray(64 * 1024, 'a')); });
        feed->start(20);
    }

    QTcpServer server_;
};

long peakResidentKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

TEST(ConvexSyncClientLimits, AHugeFrameIsRefusedFromItsHeaderAlone) {
    HugeFrameServer server;
    ASSERT_TRUE(server.start());
    QtScheduler scheduler;
    ConvexSyncClient::Options options;
    options.reconnectBackoff = std::chrono::milliseconds(50);
    SystemLog::Capture log;
    ConvexSyncClient client(server.url(), std::make_shared<ScriptedProvider>(), scheduler, options);
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.connections >= 1; }, 10000));
    // The client drops the socket as soon as the header announces the frame, rather than reading a
    // gigabyte into memory, and connects again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.disconnections >= 1; }, 3000))
        << log.lines().join(QLatin1Char('\n')).toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.connections >= 2; }, 10000));
    EXPECT_LT(peakResidentKilobytes(), 512 * 1024);
}
