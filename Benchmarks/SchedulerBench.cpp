#include "Platform/linux/QtScheduler.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

// Cost of one posted block on the real event loop: every chunk and every key event goes through it.
static void BM_PostAndRun(benchmark::State& state) {
    int argc = 0;
    static QCoreApplication app(argc, nullptr);
    QtScheduler scheduler;
    int ran = 0;
    for (auto _ : state) {
        scheduler.post([&] { ++ran; });
        QCoreApplication::processEvents();
    }
    benchmark::DoNotOptimize(ran);
}
BENCHMARK(BM_PostAndRun);

BENCHMARK_MAIN();
