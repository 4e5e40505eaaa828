#include "Platform/linux/PulseAudioInput.h"
#include "Platform/linux/QtAppShell.h"
#include "Platform/linux/QtPasteboard.h"
#include "Platform/linux/QtScheduler.h"
#include "Platform/linux/SndfileAudioFileWriter.h"
#include "Platform/linux/XTestKeySynthesizer.h"
#include "Quillsong/engine/AppDelegate.h"
#include "Support/Desktop.h"
#include "Support/FakeAppEnvironment.h"
#include "Support/FakeBackend.h"

#include "DesktopBench.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

// The dictation session's own latencies with the real audio input, clipboard and keystrokes (the backend is
// a fake that answers at once): § press to the recorder running, the record's "done" to the paste chord
// posted, and the longest the main thread was held up during a whole dictation. The paste goes into a focused
// field that reads it at once, as the user's application would, so that each round's clipboard is back
// before the next round pastes. Needs the test desktop.

namespace {

QApplication* app() {
    return desktopApp<QApplication>("bench_DictationBench");
}

// The real keystrokes, with the moment of each paste chord noted.
class TimedKeys final : public KeySynthesizer {
public:
    explicit TimedKeys(Scheduler& scheduler) : real(scheduler) {}
    void pasteChord(std::function<void(quint64 window)> posted = {}) override {
        pastedAt = clock.nsecsElapsed();
        real.pasteChord(std::move(posted));
    }
    void deleteBackward() override { real.deleteBackward(); }
    void typeText(const QString& text) override { real.typeText(text); }
    quint64 focusedWindow() override { return real.focusedWindow(); }

    XTestKeySynthesizer real;
    QElapsedTimer clock;
    qint64 pastedAt = -1;
};

void processFor(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

void Dictation(benchmark::State& state) {
    if (!app()) {
        state.SkipWithError("needs the test desktop (scripts/test-desktop start)");
        return;
    }
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    QtScheduler scheduler;
    QtAppShell shell;
    QtPasteboard pasteboard(scheduler);
    TimedKeys keys(scheduler);
    PulseAudioInput input;
    FakeAppParts parts;
    parts.microphone.current = MicrophoneAuthorization::Status::Authorized;
    parts.accessibility.trusted = true;
    FakeClerkClient* clerk = nullptr;
    FakeConvexClient* convex = nullptr;
    std::unique_ptr<Backend> backend = makeFakeBackend(scheduler, shell, clerk, convex);
    {
        AppEnvironment environment = parts.environment(
            scheduler, shell, *backend, {.pasteboard = &pasteboard, .audioInput = &input, .keys = &keys});
        environment.openAudioFile = SndfileAudioFileWriter::open;
        AppDelegate delegate(std::move(environment));
        delegate.applicationDidFinishLaunching();
        processFor(50);
        convex->setAutoResult(QStringLiteral("accounts:ensureAccount"), QJsonValue(QStringLiteral("acc")));
        convex->setAuthState(ConvexAuthState::authenticated(QStringLiteral("jwt")));
        processFor(50);
        QLineEdit field;
        field.resize(600, 40);
        if (!showFocused(field)) {
            state.SkipWithError("the bench's field did not get the keyboard focus");
            return;
        }

        double pressMs = 0, pasteMs = 0, stallMs = 0;
        int n = 0;
        for (auto _ : state) {
            const QString id = QStringLiteral("d%1").arg(++n);
            convex->setAutoResult(QStringLiteral("dictation:start"), QJsonValue(id));
            // The longest gap between two turns of the event loop during the whole dictation.
            StallMeter stall;

            QElapsedTimer press;
            press.start();
            delegate.handleHotkey(HotkeyBinding::compressPrompt, HotkeyEvent::pressed);
            const double pressed = press.nsecsElapsed() / 1e6;
            processFor(1000);
            delegate.handleHotkey(HotkeyBinding::compressPrompt, HotkeyEvent::released);
            processFor(100);
            keys.clock.start();
            keys.pastedAt = -1;
            convex->pushResult(QStringLiteral("dictation:get"),
                               QJsonObject{{"status", "done"}, {"liveText", ""}, {"rawText", "hello world"}});
            if (!waitUntil([&] { return keys.pastedAt >= 0; }, 2000)) {
                // Nothing was pasted, so there is no figure to report.
                state.SkipWithError("no paste chord within 2 s of the record's \"done\"");
                break;
            }
            const double pasted = keys.pastedAt / 1e6;
            if (!waitUntil([&] { return field.text() == QStringLiteral("hello world"); }, 2000)) {
                state.SkipWithError("the pasted text did not arrive in the focused field");
                break;
            }
            field.clear();
            processFor(400); // the clipboard's restore, which the field's read lets come 0.05 s after it
            stall.stop();

            state.SetIterationTime(pressed / 1000.0);
            pressMs = std::max(pressMs, pressed);
            pasteMs = std::max(pasteMs, pasted);
            stallMs = std::max(stallMs, stall.longestMs());
        }
        state.counters["press_to_recording_worst_ms"] = pressMs;
        state.counters["done_to_paste_chord_worst_ms"] = pasteMs;
        state.counters["longest_main_thread_stall_ms"] = stallMs;
    }
}
BENCHMARK(Dictation)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
