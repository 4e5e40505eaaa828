#include "Support/Desktop.h"
#include "Support/LoopbackHttp.h"
#include "Support/NodeServer.h"
#include "Support/ScratchHome.h"
#include "Support/WaveFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <gtest/gtest.h>

namespace {

// Runs a command to completion and gives its standard output ("" when it fails).
QString output(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(5000) || process.exitStatus() != QProcess::NormalExit)
        return {};
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

// The program itself, as main wires it, on the test desktop against the local fake servers.
class QuillsongProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        QUILLSONG_REQUIRE_DESKTOP();
        ASSERT_TRUE(clerk.start());
        convex = std::make_unique<NodeServer>(QStringLiteral("convex/server.js"),
                                              QStringList{QStringLiteral("--issuer"), clerk.baseUrl()});
        ASSERT_TRUE(convex->start());
        ASSERT_TRUE(runtime.isValid());
    }
    void TearDown() override {
        for (QProcess* process : {&program, &second}) {
            if (process->state() != QProcess::NotRunning) {
                process->terminate();
                if (!process->waitForFinished(3000))
                    process->kill();
                process->waitForFinished(3000);
            }
        }
    }

    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.remove(QStringLiteral("XDG_CONFIG_HOME"));
        // Its own runtime folder, so the hand-over socket is this test's alone.
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        env.insert(QStringLiteral("QUILLSONG_CONVEX_URL"), convex->baseUrl());
        const QByteArray host = clerk.baseUrl().mid(QStringLiteral("http://").size()).toLatin1() + '$';
        env.insert(QStringLiteral("QUILLSONG_CLERK_PK"),
                   QStringLiteral("pk_test_") + QString::fromLatin1(host.toBase64()));
        env.insert(QStringLiteral("BROWSER"), browser);
        env.remove(QStringLiteral("QT_QPA_PLATFORM")); // a real X client
        return env;
    }
    void start(QProcess& process, const QStringList& arguments = {}) {
        process.setProcessEnvironment(environment());
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(QCoreApplication::applicationDirPath() + QStringLiteral("/quillsong"), arguments);
        ASSERT_TRUE(process.waitForStarted(5000));
    }
    // Everything the running program wrote to standard error (its system-log lines) so far.
    QString log() {
        logged += QString::fromUtf8(program.readAllStandardError());
        return logged;
    }
    // The program's sign-in window (460 × 480) once it is on screen, or "".
    QString signInWindow() const {
        for (const QString& window : visibleWindows())
            if (output(QStringLiteral("xwininfo"), {"-id", window}).contains(QLatin1String("Width: 460")))
                return window;
        return {};
    }
    // The program's visible top-level windows named "Quillsong" (the sign-in window).
    QStringList visibleWindows() const {
        return output(QStringLiteral("xdotool"),
                      {"search", "--onlyvisible", "--pid", QString::number(program.processId()), "--name",
                       "^Quillsong$"})
            .split('\n', Qt::SkipEmptyParts);
    }
    // Whether a window of the program sits inside the tray.
    bool dockedInTray() const {
        const QString tree = output(QStringLiteral("xwininfo"), {"-root", "-tree"});
        bool inTray = false;
        int trayDepth = -1;
        for (const QString& line : tree.split('\n')) {
            const int depth = int(line.indexOf(QRegularExpression(QStringLiteral("\\S"))));
            if (line.contains(QLatin1String("(\"panel\" \"trayer\")"))) {
                trayDepth = depth;
                continue;
            }
            if (trayDepth >= 0 && depth <= trayDepth)
                trayDepth = -1;
            if (trayDepth >= 0 && line.contains(QLatin1String("(\"quillsong\" \"Quillsong\")")))
                inTray = true;
        }
        return inTray;
    }

    NodeServer clerk{QStringLiteral("clerk/server.js")};
    std::unique_ptr<NodeServer> convex;
    ScopedHome home;
    QTemporaryDir runtime;
    QProcess program;
    QProcess second;
    QString logged;
    QString browser = QStringLiteral("true");
};

TEST_F(QuillsongProgramTest, StartsWithTheTrayTheKeyAndTheSignInWindowAndTakesACallbackFromASecondStart) {
    start(program);
    EXPECT_TRUE(
        waitUntil([&] { return log().contains(QStringLiteral("[Quillsong] hotkey active (§)")); }, 10000))
        << log().toStdString();
    EXPECT_TRUE(waitUntil([&] { return dockedInTray(); }, 5000));
    // The sign-in window (460 × 480) is on screen beside the tray icon.
    EXPECT_TRUE(waitUntil([&] { return !signInWindow().isEmpty(); }, 5000));

    // The browser's callback starts the program again: it hands the URL over and leaves at once.
    start(second, {QStringLiteral("com.orvo.quillsong://callback?rotating_token_nonce=test")});
    ASSERT_TRUE(second.waitForFinished(5000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(waitUntil(
        [&] {
            return log().contains(QStringLiteral("Sign-in callback ignored: no sign-in is waiting for it"));
        },
        5000));
    EXPECT_EQ(program.state(), QProcess::Running);
    EXPECT_FALSE(QString::fromUtf8(second.readAllStandardError()).contains(QLatin1String("hotkey active")));
}

TEST_F(QuillsongProgramTest, SignsInThroughTheBrowserAndRecordsTheWholeHold) {
    // The "browser" notes the page it is asked to open.
    const QString opened = runtime.filePath(QStringLiteral("opened"));
    browser = runtime.filePath(QStringLiteral("browser"));
    {
        QFile script(browser);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened.toUtf8() + "'\n");
        script.close();
        script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
    }
    const QString speech = runtime.filePath(QStringLiteral("speech.wav"));
    output(QStringLiteral("espeak-ng"), {"-w", speech, "Hello world, how are you today? This is a test."});
    ASSERT_TRUE(QFile::exists(speech));
    start(program);
    ASSERT_TRUE(waitUntil([&] { return log().contains(QStringLiteral("hotkey active (§)")); }, 10000));
    QString window;
    ASSERT_TRUE(waitUntil([&] { return !(window = signInWindow()).isEmpty(); }, 5000));

    // Authenticate, allow on the fake Google page, and let the browser's callback start the program again.
    output(QStringLiteral("xdotool"), {"mousemove", "--window", window, "230", "436", "click", "1"});
    QUrl page;
    ASSERT_TRUE(waitUntil(
        [&] {
            QFile file(opened);
            if (file.open(QIODevice::ReadOnly))
                page = QUrl(QString::fromUtf8(file.readAll()).trimmed());
            return page.isValid();
        },
        10000))
        << log().toStdString();
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("sign_in"), QUrlQuery(page).queryItemValue(QStringLiteral("sign_in")));
    form.addQueryItem(QStringLiteral("action"), QStringLiteral("allow"));
    QNetworkAccessManager network;
    const HttpAnswer consent =
        httpExchange(network, "POST", clerk.baseUrl() + QStringLiteral("/fake-oauth/authorize"),
                     form.toString(QUrl::FullyEncoded).toUtf8(), "application/x-www-form-urlencoded");
    ASSERT_FALSE(consent.location.isEmpty());
    start(second, {QString::fromUtf8(consent.location)});
    ASSERT_TRUE(second.waitForFinished(5000));
    ASSERT_TRUE(waitUntil([&] { return log().contains(QStringLiteral("ensureAccount ok")); }, 15000))
        << log().toStdString();

    // Hold § for as long as the speech plays into the microphone: the recording keeps (nearly) all of it.
    const auto wave = readWaveFile(speech);
    ASSERT_TRUE(wave && wave->sampleRate > 0 && wave->channels > 0);
    const int speechMs =
        int(qint64(wave->samples.size()) * 1000 / (qint64(wave->sampleRate) * wave->channels));
    QProcess player;
    player.start(QStringLiteral("paplay"), {"--latency-msec=20", speech});
    ASSERT_TRUE(player.waitForStarted(5000));
    output(QStringLiteral("xdotool"), {"keydown", "section"});
    // The hold counts from when the program records, not from when a busy machine got round to the press.
    ASSERT_TRUE(waitUntil([&] { return log().contains(QStringLiteral("recording (compress")); }, 5000))
        << log().toStdString();
    QElapsedTimer hold;
    hold.start();
    waitUntil([] { return false; }, speechMs);
    output(QStringLiteral("xdotool"), {"keyup", "section"});
    const double held = hold.nsecsElapsed() / 1e9;
    static const QRegularExpression recordedLine(QStringLiteral("recorded \\(compress\\) ([0-9.]+)s"));
    QRegularExpressionMatch recorded;
    ASSERT_TRUE(waitUntil([&] { return (recorded = recordedLine.match(log())).hasMatch(); }, 5000))
        << log().toStdString();
    EXPECT_GE(recorded.captured(1).toDouble(), 0.9 * held)
        << "recorded " << recorded.captured(1).toStdString() << " s of a " << held << " s hold";
    player.waitForFinished(5000);
}

} // namespace
