#include "Quillsong/interface/OverlayText.h"
#include "Quillsong/interface/SoftShadow.h"

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>

// The overlay card's main-thread work per frame while it is shown (the frame budget is 16 ms): repainting
// the breathing border's glow, and cutting a long text to the text box's lines when the text changes.

namespace {

QGuiApplication& app() {
    static int argc = 1;
    static char name[] = "bench_OverlayCardBench";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication instance(argc, argv);
    return instance;
}

// The glow as the card draws it: a 2 px band blurred by up to 12 px, around a card of 420 × 200.
void BM_GlowFrame(benchmark::State& state) {
    app();
    SoftShadow glow;
    glow.setSize(QSizeF(420 + 40, 200 + 40));
    glow.setSpread(20);
    glow.setRadius(22);
    glow.setLineWidth(2);
    glow.setColor(QColor(159, 208, 230, 200));
    QImage target(460, 240, QImage::Format_ARGB32_Premultiplied);
    double p = 0;
    for (auto _ : state) {
        glow.setBlur(5 + 7 * p);
        p = p >= 1 ? 0 : p + 0.05;
        target.fill(Qt::transparent);
        QPainter painter(&target);
        glow.paint(&painter);
    }
}
BENCHMARK(BM_GlowFrame)->Unit(benchmark::kMillisecond);

// A live text of about 300 words cut to four lines, and a result cut to twelve.
void BM_HeadTruncation(benchmark::State& state) {
    app();
    QString text;
    for (int i = 0; i < 300; ++i)
        text += QStringLiteral("word%1 ").arg(i);
    QFont font;
    font.setPixelSize(13);
    for (auto _ : state)
        benchmark::DoNotOptimize(OverlayText::headTruncated(text, font, 364, int(state.range(0))));
}
BENCHMARK(BM_HeadTruncation)->Arg(4)->Arg(12)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
