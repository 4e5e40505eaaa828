#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <benchmark/benchmark.h>

// The program from its start to the tray icon shown (the launch logs "hotkey active (§)" right after it has
// built and shown the icon), and its resident memory once idle with the overlay never shown. Runs the built
// `quillsong` beside this benchmark on an X display (the test desktop) with a scratch HOME; no backend is
// needed for either figure.

namespace {

QCoreApplication* app() {
    static int argc = 1;
    static char name[] = "bench_StartupBench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* instance = new QCoreApplication(argc, argv);
    return instance;
}

double residentMegabytes(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

void StartToTray(benchmark::State& state) {
    app();
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        state.SkipWithError("needs an X display (scripts/test-desktop start)");
        return;
    }
    double worst = 0, idleMb = 0;
    for (auto _ : state) {
        QTemporaryDir home, runtime;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        env.insert(QStringLiteral("QUILLSONG_CONVEX_URL"), QStringLiteral("http://127.0.0.1:9"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        QProcess program;
        program.setProcessEnvironment(env);
        QElapsedTimer clock;
        clock.start();
        program.start(QCoreApplication::applicationDirPath() + QStringLiteral("/quillsong"), {});
        QByteArray err;
        while (!err.contains("hotkey active") && clock.elapsed() < 10000) {
            program.waitForReadyRead(5);
            err += program.readAllStandardError();
        }
        const double ms = clock.nsecsElapsed() / 1e6;
        if (!err.contains("hotkey active")) {
            // The program never came up (or died): there is no start-up time to report.
            program.kill();
            program.waitForFinished(3000);
            state.SkipWithError("quillsong did not show its tray icon within 10 s");
            break;
        }
        state.SetIterationTime(ms / 1000.0);
        worst = std::max(worst, ms);
        state.PauseTiming();
        // Idle: the launch's work has settled (the backend connection is refused and retried in the
        // background).
        QThread::sleep(3);
        const double rss = program.state() == QProcess::Running ? residentMegabytes(program.processId()) : 0;
        program.kill();
        program.waitForFinished(3000);
        state.ResumeTiming();
        if (rss <= 0) {
            state.SkipWithError("quillsong exited before its idle memory could be read");
            break;
        }
        idleMb = std::max(idleMb, rss);
    }
    state.counters["worst_ms"] = worst;
    state.counters["idle_rss_MB"] = idleMb;
}
BENCHMARK(StartToTray)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
