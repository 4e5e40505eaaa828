/*
 * Runs two Google Benchmark cases against one process-wide ConvexSyncClient, connected to a Node
 * server started from convex/server.js with test flags. Both cases reuse the same connection. If
 * the server does not start, or the client is not connected within 10 s, the client stays null and
 * each case skips with an error instead of measuring.
 */
#include "ConvexClient/ConvexSyncClient.h"
#include "Platform/linux/QtScheduler.h"
#include "Support/NodeServer.h"

#include <QCoreApplication>
#include <QTest>
#include <benchmark/benchmark.h>

// The backend client on the real event loop against the fake deployment on loopback.
//  - PushChunk: the main thread's cost of one audio chunk (2,730 bytes of PCM → base64 → Mutation message →
//    socket); it must stay well under 1 ms.
//  - MutationRoundTrip: a mutation awaited until its result is released (response and covering Transition).

namespace {

// Auth provider whose two login paths resolve at once to an empty ConvexError and whose logout
// succeeds. extractIdToken hands the login result back unchanged.
class NoAuth final : public ConvexAuthProvider {
public:
    QCoro::Task<ConvexResult<QString>> login(TokenCallback) override { co_return ConvexError{}; }
    QCoro::Task<ConvexResult<ConvexDone>> logout() override { co_return ConvexDone{}; }
    QCoro::Task<ConvexResult<QString>> loginFromCache(TokenCallback) override { co_return ConvexError{}; }
    QString extractIdToken(const QString& loginResult) const override { return loginResult; }
};

struct Deployment {
    QtScheduler scheduler;
    NodeServer server{QStringLiteral("convex/server.js"), {"--test-keys", "--test-functions"}};
    std::unique_ptr<ConvexSyncClient> client;

    Deployment() {
        if (!server.start())
            return;
        client = std::make_unique<ConvexSyncClient>(QUrl(server.baseUrl()), std::make_shared<NoAuth>(), scheduler);
        if (!QTest::qWaitFor([&] { return client->isConnected(); }, 10000))
            client.reset();
    }
};

Deployment& deployment() {
    // These statics are built on the first call, in declaration order, so the application object
    // exists before Deployment's scheduler and client. Later calls return the same deployment.
    static int argc = 0;
    static QCoreApplication app(argc, nullptr);
    static Deployment d;
    return d;
}

} // namespace

static void BM_PushChunk(benchmark::State& state) {
    Deployment& d = deployment();
    if (!d.client || !d.client->isConnected()) {
        state.SkipWithError("fake deployment not reachable");
        return;
    }
    // A fixed repeating byte pattern rather than zeros. 2,730 bytes encode to 3,640 base64
    // characters.
    QByteArray pcm(2730, '\0');
    for (int i = 0; i < pcm.size(); ++i)
        pcm[i] = char(i * 37);
    std::vector<QCoro::Task<ConvexResult<QJsonValue>>> tasks;
    tasks.reserve(1024);
    double seq = 0;
    for (auto _ : state) {
        const QString b64 = QString::fromLatin1(pcm.toBase64());
        tasks.push_back(d.client->mutation("dictation:pushChunk",
                                           {{"dictationId", "d"}, {"seq", seq++}, {"b64", b64}}));
        // Every 1000 pushes the pending results are awaited with the clock paused. The figure
        // therefore covers only encoding and sending, while outstanding tasks stay bounded.
        // reserve(1024) keeps push_back from reallocating.
        if (tasks.size() == 1000) {
            state.PauseTiming();
            for (auto& t : tasks)
                QCoro::waitFor(t);
            tasks.clear();
            state.ResumeTiming();
        }
    }
    for (auto& t : tasks)
        QCoro::waitFor(t);
    state.SetBytesProcessed(int64_t(state.iterations()) * pcm.size());
}
BENCHMARK(BM_PushChunk)->Unit(benchmark::kMicrosecond);

static void BM_MutationRoundTrip(benchmark::State& state) {
    Deployment& d = deployment();
    if (!d.client || !d.client->isConnected()) {
        state.SkipWithError("fake deployment not reachable");
        return;
    }
    double n = 0;
    for (auto _ : state) {
        // Each iteration awaits the full result before sending the next, so the time is one whole
        // round trip.
        auto result = QCoro::waitFor(d.client->mutation("testing:echo", {{"n", n++}}));
        if (!result.ok())
            state.SkipWithError("mutation failed");
    }
}
BENCHMARK(BM_MutationRoundTrip)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
