#include "Support/Desktop.h"
#include "Support/LoopbackHttp.h"
#include "Support/NodeServer.h"
#include "Support/PrivateDisplay.h"
#include "Support/ScratchHome.h"
#include "Support/WaveFile.h"
#include "Support/X11ClipboardManager.h"
#include "Support/X11ClipboardOwner.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <csignal>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// Runs a command to completion and gives its standard output ("" when it fails); on the given X display, or
// the test desktop's.
QString output(const QString& program, const QStringList& arguments, const QString& display = {}) {
    QProcess process;
    if (!display.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        process.setProcessEnvironment(env);
    }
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
        if (!display.isEmpty())
            env.insert(QStringLiteral("DISPLAY"), display);
        return env;
    }
    void start(QProcess& process, const QStringList& arguments = {},
               const QProcessEnvironment& env = QProcessEnvironment()) {
        process.setProcessEnvironment(env.isEmpty() ? environment() : env);
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(QCoreApplication::applicationDirPath() + QStringLiteral("/quillsong"), arguments);
        ASSERT_TRUE(process.waitForStarted(5000));
    }
    // Everything the running program wrote to standard error (its system-log lines) so far.
    QString log() {
        logged += QString::fromUtf8(program.readAllStandardError());
        return logged;
    }
    // Runs an X client on the program's display.
    QString x(const QString& client, const QStringList& arguments) const {
        return output(client, arguments, display);
    }
    // The program's sign-in window (460 × 480) once it is on screen, or "".
    QString signInWindow() const {
        for (const QString& window : visibleWindows())
            if (x(QStringLiteral("xwininfo"), {"-id", window}).contains(QLatin1String("Width: 460")))
                return window;
        return {};
    }
    // The program's visible top-level windows named "Quillsong" (the sign-in window).
    QStringList visibleWindows() const {
        return x(QStringLiteral("xdotool"), {"search", "--onlyvisible", "--pid",
                                             QString::number(program.processId()), "--name", "^Quillsong$"})
            .split('\n', Qt::SkipEmptyParts);
    }
    // Moves the program to an X display of the test's own, without a tray; call before start().
    void useDisplayWithoutTray() {
        privateDisplay = std::make_unique<PrivateDisplay>(QSize(1024, 768));
        display = privateDisplay->name();
        ASSERT_FALSE(display.isEmpty());
    }
    // A "browser" that notes the pages it is asked to open, in the file this returns; call before start().
    QString noteOpenedPages() {
        const QString opened = runtime.filePath(QStringLiteral("opened"));
        browser = runtime.filePath(QStringLiteral("browser"));
        QFile script(browser);
        EXPECT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened.toUtf8() + "'\n");
        script.close();
        script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
        return opened;
    }
    // Signs the running program in as the user does: Authenticate in the sign-in window, allow on the fake
    // Google page the browser opened, and the browser's callback starts the program again to hand it over.
    void signIn(const QString& opened) {
        QString window;
        ASSERT_TRUE(waitUntil([&] { return !(window = signInWindow()).isEmpty(); }, 5000));
        x(QStringLiteral("xdotool"), {"mousemove", "--window", window, "230", "436", "click", "1"});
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
        form.addQueryItem(QStringLiteral("sign_in"),
                          QUrlQuery(page).queryItemValue(QStringLiteral("sign_in")));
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
    std::unique_ptr<PrivateDisplay> privateDisplay; // ended after the program, in the fixture's destruction
    QString display;                                // the program's X display when not the test desktop's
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

// A desktop logging out, `systemctl --user stop` or a terminal closing ends the program the way the menu's
// Quit does: through the end of the event loop, so the log is written out and the hand-over socket goes.
TEST_F(QuillsongProgramTest, EndsOnTermIntAndHupThroughTheQuitPath) {
    const QString socket = runtime.filePath(QStringLiteral("com.orvo.quillsong.callback"));
    for (const auto& [number, name] :
         {std::pair(SIGTERM, "SIGTERM"), std::pair(SIGINT, "SIGINT"), std::pair(SIGHUP, "SIGHUP")}) {
        SCOPED_TRACE(name);
        logged.clear();
        start(program);
        ASSERT_TRUE(waitUntil([&] { return log().contains(QStringLiteral("hotkey active (§)")); }, 10000))
            << log().toStdString();
        EXPECT_TRUE(QFileInfo::exists(socket));
        ::kill(pid_t(program.processId()), number);
        ASSERT_TRUE(program.waitForFinished(10000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0);
        EXPECT_TRUE(log().contains(QStringLiteral("[Quillsong] quitting on ") + QLatin1String(name)))
            << log().toStdString();
        EXPECT_TRUE(QString::fromUtf8(readFile(home.logFile()))
                        .contains(QStringLiteral("quitting on ") + QLatin1String(name)));
        EXPECT_FALSE(QFileInfo::exists(socket));
    }
}

// Started from a terminal in the background, as a script does, with or without nohup, and the terminal then
// closes (the kernel and the terminal each hang up): without nohup it quits cleanly, through the quit path;
// under nohup it keeps running until SIGTERM ends it.
TEST_F(QuillsongProgramTest, ClosingItsTerminalQuitsItUnlessStartedUnderNohup) {
    for (const bool nohup : {false, true}) {
        SCOPED_TRACE(nohup ? "nohup" : "plain");
        const QString pidFile = runtime.filePath(QStringLiteral("pid"));
        const QString closeFile = runtime.filePath(QStringLiteral("close"));
        const QString outFile = runtime.filePath(QStringLiteral("out"));
        for (const QString& file : {pidFile, closeFile, outFile})
            QFile::remove(file);
        QProcess terminal;
        terminal.setProcessEnvironment(environment());
        terminal.start(QStringLiteral("xterm"),
                       {"-e", "sh", "-c",
                        QStringLiteral("%1 \"$0\" >\"$3\" 2>&1 & echo $! > \"$1\"; "
                                       "while [ ! -e \"$2\" ]; do sleep 0.05; done")
                            .arg(nohup ? "nohup" : ""),
                        QCoreApplication::applicationDirPath() + QStringLiteral("/quillsong"), pidFile,
                        closeFile, outFile});
        const auto logged = [&] { return QString::fromUtf8(readFile(outFile)); };
        ASSERT_TRUE(waitUntil([&] { return logged().contains(QStringLiteral("hotkey active (§)")); }, 10000));
        const pid_t pid = pid_t(readFile(pidFile).trimmed().toInt());
        ASSERT_GT(pid, 0);
        const auto gone = [pid] { return ::kill(pid, 0) != 0; };

        writeFile(closeFile, "");
        ASSERT_TRUE(waitUntil([&] { return terminal.state() == QProcess::NotRunning; }, 5000));
        if (nohup) {
            EXPECT_FALSE(gone());
            ::kill(pid, SIGTERM);
        }
        ASSERT_TRUE(waitUntil(gone, 10000));
        EXPECT_TRUE(logged().contains(nohup ? QStringLiteral("quitting on SIGTERM")
                                            : QStringLiteral("quitting on SIGHUP")))
            << logged().toStdString();
        EXPECT_EQ(logged().contains(QStringLiteral("quitting on SIGHUP")), !nohup);
    }
}

// A later start that the running copy does not take over ends with a failure, and never runs as a second
// copy.
TEST_F(QuillsongProgramTest, AStartTheRunningCopyDoesNotTakeOverEndsWithExitCode1) {
    QLocalServer busy; // the system accepts the connection, nobody answers
    ASSERT_TRUE(busy.listen(runtime.filePath(QStringLiteral("com.orvo.quillsong.callback"))));
    start(program, {QStringLiteral("com.orvo.quillsong://callback?rotating_token_nonce=test")});
    ASSERT_TRUE(waitUntil([&] { return program.state() == QProcess::NotRunning; }, 10000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 1);
    EXPECT_TRUE(log().contains(QStringLiteral("did not take this start over"))) << log().toStdString();
    EXPECT_FALSE(log().contains(QStringLiteral("hotkey")));
}

// With no place at all for the hand-over socket (no runtime folder, the home's folder and the temporary
// folder's name both taken), the browser's callback start ends instead of running as a second copy.
TEST_F(QuillsongProgramTest, ACallbackStartThatCannotBeHandedOverEndsWithExitCode1) {
    QTemporaryDir temp;
    writeFile(home.path(".config/quillsong"), "a file where the folder goes");
    writeFile(temp.filePath(QStringLiteral("com.orvo.quillsong-%1").arg(getuid())), "taken");
    QProcessEnvironment env = environment();
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    env.insert(QStringLiteral("TMPDIR"), temp.path());
    start(program, {QStringLiteral("com.orvo.quillsong://callback?rotating_token_nonce=test")}, env);
    ASSERT_TRUE(waitUntil([&] { return program.state() == QProcess::NotRunning; }, 10000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 1);
    EXPECT_TRUE(log().contains(QStringLiteral("Quillsong cannot receive later starts: there is no folder of "
                                              "this user's own for its socket")))
        << log().toStdString();
    EXPECT_TRUE(log().contains(QStringLiteral("it cannot receive hand-overs itself: it ends")));
    EXPECT_FALSE(log().contains(QStringLiteral("hotkey")));
}

TEST_F(QuillsongProgramTest, SignsInThroughTheBrowserAndRecordsTheWholeHold) {
    const QString opened = noteOpenedPages();
    const QString speech = runtime.filePath(QStringLiteral("speech.wav"));
    output(QStringLiteral("espeak-ng"), {"-w", speech, "Hello world, how are you today? This is a test."});
    ASSERT_TRUE(QFile::exists(speech));
    start(program);
    ASSERT_TRUE(waitUntil([&] { return log().contains(QStringLiteral("hotkey active (§)")); }, 10000));
    signIn(opened);
    if (HasFatalFailure())
        return;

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

// Quitting right after a dictation, while the clipboard's restore still waits (nothing on the desktop reads
// the paste): the desktop's clipboard manager ends up keeping what the user had copied, not the dictation.
TEST_F(QuillsongProgramTest, AQuitRightAfterADictationLeavesTheUsersCopyWithTheClipboardManager) {
    const QString opened = noteOpenedPages();
    start(program);
    ASSERT_TRUE(waitUntil([&] { return log().contains(QStringLiteral("hotkey active (§)")); }, 10000));
    signIn(opened);
    if (HasFatalFailure())
        return;
    X11ClipboardManager manager;
    const QByteArray usersCopy = QStringLiteral("user's copy ✓").toUtf8();
    X11ClipboardOwner owner({{"UTF8_STRING", usersCopy}});
    ASSERT_TRUE(waitUntil([&] { return manager.copies().contains(usersCopy); }));

    output(QStringLiteral("xdotool"), {"keydown", "section"});
    ASSERT_TRUE(waitUntil([&] { return log().contains(QStringLiteral("recording (compress")); }, 5000))
        << log().toStdString();
    waitUntil([] { return false; }, 500); // the user holds § for half a second
    output(QStringLiteral("xdotool"), {"keyup", "section"});
    // The dictation goes on the clipboard, and the manager copies it too.
    ASSERT_TRUE(waitUntil([&] { return manager.copies().last() != usersCopy; }, 10000))
        << log().toStdString();
    EXPECT_TRUE(manager.copies().last().contains("test transcriber"))
        << manager.copies().last().toStdString();
    ::kill(pid_t(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(10000));
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_TRUE(waitUntil([&] { return manager.copies().last() == usersCopy; }))
        << manager.copies().last().toStdString();
}

// Without a system tray (stock GNOME without the AppIndicator extension, a panel that is not running) the
// menu has no icon to be opened from: once signed in, starting the program again opens the menu at the
// pointer, and its Quit ends the program. On an X display of the test's own, which has no tray.
TEST_F(QuillsongProgramTest, WithoutATrayASecondStartOpensTheMenuAtThePointerAndItsQuitEndsTheProgram) {
    useDisplayWithoutTray();
    if (HasFatalFailure())
        return;
    const QString opened = noteOpenedPages();
    start(program);
    ASSERT_TRUE(
        waitUntil([&] { return log().contains(QStringLiteral("No system tray on this desktop")); }, 10000))
        << log().toStdString();
    signIn(opened);
    if (HasFatalFailure())
        return;
    const QStringList before = visibleWindows();

    // The user starts Quillsong again from the launcher.
    x(QStringLiteral("xdotool"), {"mousemove", "300", "200"});
    start(second);
    ASSERT_TRUE(second.waitForFinished(5000));
    EXPECT_EQ(second.exitCode(), 0);

    // A new window of the program opens where the pointer is: the menu.
    QString menu;
    QRect frame;
    const auto geometry = [&](const QString& window) {
        return shellWindowGeometry(x(QStringLiteral("xdotool"), {"getwindowgeometry", "--shell", window}));
    };
    ASSERT_TRUE(waitUntil(
        [&] {
            const QStringList windows = x(QStringLiteral("xdotool"), {"search", "--onlyvisible", "--pid",
                                                                      QString::number(program.processId())})
                                            .split('\n', Qt::SkipEmptyParts);
            for (const QString& window : windows) {
                const QRect rect = geometry(window);
                if (!before.contains(window) && rect.topLeft() == QPoint(300, 200) && rect.height() > 200) {
                    menu = window;
                    frame = rect;
                    return true;
                }
            }
            return false;
        },
        5000))
        << log().toStdString();

    // Its last item is "Quit Quillsong".
    x(QStringLiteral("xdotool"),
      {QStringLiteral("mousemove"), QString::number(frame.center().x()), QString::number(frame.bottom() - 10),
       QStringLiteral("click"), QStringLiteral("1")});
    EXPECT_TRUE(program.waitForFinished(5000)) << log().toStdString();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
}

} // namespace
