#include "Support/Desktop.h"
#include "Support/NodeServer.h"
#include "Support/ScratchHome.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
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
        env.insert(QStringLiteral("BROWSER"), QStringLiteral("true"));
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
};

TEST_F(QuillsongProgramTest, StartsWithTheTrayTheKeyAndTheSignInWindowAndTakesACallbackFromASecondStart) {
    start(program);
    EXPECT_TRUE(
        waitUntil([&] { return log().contains(QStringLiteral("[Quillsong] hotkey active (§)")); }, 10000))
        << log().toStdString();
    EXPECT_TRUE(waitUntil([&] { return dockedInTray(); }, 5000));
    // The sign-in window (460 × 480) is on screen beside the tray icon.
    EXPECT_TRUE(waitUntil(
        [&] {
            for (const QString& window : visibleWindows())
                if (output(QStringLiteral("xwininfo"), {"-id", window}).contains(QLatin1String("Width: 460")))
                    return true;
            return false;
        },
        5000));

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

} // namespace
