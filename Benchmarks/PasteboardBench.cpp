#include "Platform/linux/QtPasteboard.h"
#include "Platform/linux/QtScheduler.h"
#include "Support/X11ClipboardOwner.h"

#include "DesktopBench.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <optional>

// What a clipboard snapshot costs the main thread: the whole snapshot, and the longest time the event loop
// was held up during it (the frame budget is 16 ms). Needs an X display (the test desktop).

namespace {

QGuiApplication* app() {
    return desktopApp<QGuiApplication>("bench_PasteboardBench");
}

// One snapshot, with the loop's longest stall measured by a timer that fires on every loop turn.
void measureSnapshot(benchmark::State& state, QtPasteboard& pasteboard) {
    double worstStall = 0, total = 0, bytes = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        StallMeter stall;
        std::optional<Pasteboard::Contents> result;
        pasteboard.snapshot([&](Pasteboard::Contents c) { result = std::move(c); });
        while (!result)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        stall.note();
        total += clock.nsecsElapsed() / 1e6;
        worstStall = std::max(worstStall, stall.longestMs());
        bytes = 0;
        for (const auto& item : *result)
            for (const QByteArray& data : item)
                bytes += data.size();
    }
    state.counters["snapshot_ms"] = benchmark::Counter(total / state.iterations());
    state.counters["worst_stall_ms"] = worstStall;
    state.counters["bytes"] = bytes;
}

// Ordinary contents held by another application: a text, its HTML version and a small binary format.
void BM_SnapshotOrdinary(benchmark::State& state) {
    if (!app()) {
        state.SkipWithError("needs an X display");
        return;
    }
    X11ClipboardOwner owner({{"UTF8_STRING", QByteArray("Some copied sentence, with ünïcödé ✓.")},
                             {"text/html", QByteArray("<b>Some copied sentence</b>, with ünïcödé ✓.")},
                             {"application/x-quillsong-test", QByteArray(2048, '\x5a')}});
    QtScheduler scheduler;
    QtPasteboard pasteboard(scheduler);
    measureSnapshot(state, pasteboard);
}
BENCHMARK(BM_SnapshotOrdinary)->Unit(benchmark::kMillisecond)->Iterations(20);

// A very large image (2500 × 2500, as a PNG) held by xclip: the bytes move in increments through the server.
// arg 0: a smooth image (compresses like a screenshot); arg 1: noise (does not compress at all).
void BM_SnapshotLargeImage(benchmark::State& state) {
    if (!app()) {
        state.SkipWithError("needs an X display");
        return;
    }
    QTemporaryDir dir;
    QImage image(2500, 2500, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = state.range(0) ? QRandomGenerator::global()->generate()
                                     : qRgb(x % 256, y % 256, (x + y) % 256);
    }
    const QString path = dir.filePath("large.png");
    image.save(path);
    QProcess xclip;
    xclip.start("xclip", {"-quiet", "-selection", "clipboard", "-t", "image/png", "-i", path});
    xclip.waitForStarted();
    QElapsedTimer wait;
    wait.start();
    while (!QGuiApplication::clipboard()->mimeData()->hasFormat("image/png") && wait.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QtScheduler scheduler;
    QtPasteboard pasteboard(scheduler);
    measureSnapshot(state, pasteboard);
    xclip.kill();
    xclip.waitForFinished();
}
BENCHMARK(BM_SnapshotLargeImage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
