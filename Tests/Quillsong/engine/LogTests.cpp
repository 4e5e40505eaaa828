#include "Platform/SystemLog.h"
#include "Quillsong/engine/Log.h"
#include "Support/ScopedEnvironment.h"
#include "Support/ScratchHome.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using ScopedHome = ScopedLogHome;

const QRegularExpression linePattern(QStringLiteral(R"(^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)  (.*)$)"));
constexpr qsizetype timeAndSpaces = 24 + 2;

TEST(Log, WritesTheSystemLogAtOnceAndOneTimestampedLineToANewFile) {
    ScopedHome home; // neither ~/.config nor the log file exists
    SystemLog::Capture systemLog;
    // A local time zone far from UTC, so that a local time in the file would show.
    const auto readTimeZoneAgain = qScopeGuard([] { tzset(); }); // after the environment is back
    ScopedEnvironment environment;
    environment.set("TZ", "IST-5:30");
    tzset();
    const QDateTime before = QDateTime::currentDateTimeUtc();

    Log::line(QStringLiteral("hello world"));
    EXPECT_EQ(systemLog.lines(), QStringList{"hello world"}); // before the worker gets to it
    Log::waitForPendingAppends();

    const QByteArray content = readFile(home.logFile());
    ASSERT_TRUE(content.endsWith('\n'));
    ASSERT_EQ(content.count('\n'), 1);
    const auto match = linePattern.match(QString::fromUtf8(content.chopped(1)));
    ASSERT_TRUE(match.hasMatch()) << content.toStdString();
    EXPECT_EQ(match.captured(2), "hello world");
    // The time is UTC (not local time) with milliseconds, taken when the line was written.
    const QDateTime written = QDateTime::fromString(match.captured(1), Qt::ISODateWithMs);
    EXPECT_EQ(written.timeSpec(), Qt::UTC);
    EXPECT_GE(written.msecsTo(QDateTime::currentDateTimeUtc()), 0);
    EXPECT_GE(before.msecsTo(written), -1); // milliseconds are cut, not rounded
}

// Text from outside (a server's error, a token's claims) must not forge lines: a line feed in a message is
// written escaped, on the message's one line, in both sinks.
TEST(Log, MessagesReachBothSinksAsOneLineEachAndAppendToTheExistingFile) {
    ScopedHome home;
    ASSERT_TRUE(QDir().mkpath(QFileInfo(home.logFile()).path()));
    {
        QFile existing(home.logFile());
        ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
        existing.write("earlier line\n");
    }
    SystemLog::Capture systemLog;
    const QString formatLike = QStringLiteral("100%d done %s %n — § ✓");
    const QString forged = QStringLiteral("AuthError: bad token\n2026-12-11T00:29:52.123Z  signed in");
    Log::line(formatLike);
    Log::line(forged);
    Log::waitForPendingAppends();

    const QString escaped = QStringLiteral("AuthError: bad token\\n2026-12-11T00:29:52.123Z  signed in");
    EXPECT_EQ(systemLog.lines(), (QStringList{formatLike, escaped}));
    const QStringList lines = QString::fromUtf8(readFile(home.logFile())).split('\n');
    ASSERT_EQ(lines.size(), 4) << lines.join('|').toStdString(); // 3 lines and the empty rest after the last
    EXPECT_EQ(lines[0], "earlier line");
    EXPECT_EQ(linePattern.match(lines[1]).captured(2), formatLike);
    EXPECT_EQ(linePattern.match(lines[2]).captured(2), escaped);
}

TEST(Log, AHugeMessageIsCutToOneLineOfSaneLength) {
    ScopedHome home;
    SystemLog::Capture systemLog;
    Log::line(QStringLiteral("token claims: aud=") + QString(10'000'000, 'a'));
    Log::waitForPendingAppends();
    const QString expected = QStringLiteral("token claims: aud=") + QString(2000 - 18, 'a') +
                             QStringLiteral("… [cut 9998018 characters]");
    EXPECT_EQ(systemLog.lines(), QStringList{expected});
    const QByteArray content = readFile(home.logFile());
    ASSERT_EQ(content.count('\n'), 1);
    EXPECT_EQ(linePattern.match(QString::fromUtf8(content.chopped(1))).captured(2), expected);
}

TEST(Log, TheFolderIsMadeAgainWhenItHasGone) {
    ScopedHome home;
    Log::line(QStringLiteral("one"));
    Log::waitForPendingAppends();
    ASSERT_TRUE(QDir(QFileInfo(home.logFile()).path()).removeRecursively());
    Log::line(QStringLiteral("two"));
    Log::waitForPendingAppends();
    EXPECT_EQ(linePattern.match(QString::fromUtf8(readFile(home.logFile())).trimmed()).captured(2), "two");
}

// Blocks until the worker has written everything queued. A worker blocked for good (the fault some tests here
// guard against) would hang the rest of the run, so then the process ends at once.
void appendsFinishOrDie() {
    auto finished = std::make_shared<std::promise<void>>();
    auto future = finished->get_future();
    std::thread([finished] {
        Log::waitForPendingAppends();
        finished->set_value();
    }).detach();
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "the log worker is blocked";
        std::fflush(nullptr);
        std::_Exit(1);
    }
}

struct HostileFileCase {
    const char* name;
    const char* reason;                                          // in the one system-log line
    void (*plant)(const QString& log, const QString& elsewhere); // elsewhere: a file of the user's
};

class LogRefusesTheFile : public ::testing::TestWithParam<HostileFileCase> {};

// Lines are written only to a regular file of our own at the log's path: nothing is appended, or cut, through
// a link to another file, and a FIFO there does not block the worker. The refusal costs one system-log line,
// not one per line, and once the path is sound again lines reach the file again.
TEST_P(LogRefusesTheFile, WithOneSystemLogLineAndWritesAgainOnceItIsGone) {
    ScopedLogHome home;
    const QString elsewhere = home.path(QStringLiteral("precious"));
    const QByteArray precious(1'000'001, 'p'); // past the cut's limit: a cut through the link would show
    writeFile(elsewhere, precious);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(home.logFile()).path()));
    GetParam().plant(home.logFile(), elsewhere);
    SystemLog::Capture systemLog;

    Log::line(QStringLiteral("one"));
    Log::line(QStringLiteral("two"));
    appendsFinishOrDie();

    // The worker's report may come before or after "two".
    QStringList lines = systemLog.lines();
    const QStringList refusals = lines.filter("log file not written");
    ASSERT_EQ(refusals.size(), 1) << lines.join('\n').toStdString();
    EXPECT_TRUE(refusals[0].startsWith("log file not written, lines go to the system log only: " +
                                       home.logFile() + ": " + GetParam().reason))
        << refusals[0].toStdString();
    lines.removeAll(refusals[0]);
    EXPECT_EQ(lines, (QStringList{"one", "two"}));
    EXPECT_EQ(readFile(elsewhere), precious);
    EXPECT_FALSE(QFileInfo::exists(home.path(QStringLiteral("created-elsewhere"))));

    ASSERT_TRUE(QFile::remove(home.logFile()));
    Log::line(QStringLiteral("three"));
    appendsFinishOrDie();
    EXPECT_EQ(systemLog.lines().size(), 4);
    EXPECT_EQ(linePattern.match(QString::fromUtf8(readFile(home.logFile())).trimmed()).captured(2), "three");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogRefusesTheFile,
    ::testing::Values(HostileFileCase{"SymbolicLinkToAFile", "a symbolic link",
                                      [](const QString& log, const QString& elsewhere) {
                                          ASSERT_TRUE(QFile::link(elsewhere, log));
                                      }},
                      HostileFileCase{"DanglingSymbolicLink", "a symbolic link",
                                      [](const QString& log, const QString& elsewhere) {
                                          ASSERT_TRUE(QFile::link(
                                              QFileInfo(elsewhere).path() + "/created-elsewhere", log));
                                      }},
                      HostileFileCase{"HardLink", "file has other names",
                                      [](const QString& log, const QString& elsewhere) {
                                          ASSERT_EQ(::link(QFile::encodeName(elsewhere).constData(),
                                                           QFile::encodeName(log).constData()),
                                                    0);
                                      }},
                      HostileFileCase{"Fifo", "not a regular file",
                                      [](const QString& log, const QString&) {
                                          ASSERT_EQ(::mkfifo(QFile::encodeName(log).constData(), 0600), 0);
                                      }}),
    [](const auto& info) { return std::string(info.param.name); });

// Behind a stuck file system the lines waiting for the file are bounded; the system log still gets them all,
// and says once that the file is missing some.
TEST(Log, LinesWaitingForAStuckFileAreBounded) {
    ScopedLogHome home;
    SystemLog::Capture systemLog;
    Log::holdAppendsForTesting(true);
    const auto message = [](int n) { return QString::number(n).leftJustified(1999, '.'); };
    for (int n = 0; n < 1000; ++n) // about 2 MB
        Log::line(message(n));
    Log::holdAppendsForTesting(false);
    appendsFinishOrDie();

    const QStringList lines = systemLog.lines();
    ASSERT_EQ(lines.size(), 1001);
    EXPECT_EQ(lines.first(), message(0));
    EXPECT_EQ(lines.last(), message(999));
    EXPECT_EQ(lines.filter("log file writer is behind").size(), 1);
    // 1,000,000 bytes of messages waited: the first 500. (The file was cut on the way, so only its end
    // shows.)
    EXPECT_TRUE(readFile(home.logFile()).endsWith("  " + message(499).toUtf8() + "\n"));

    // Once it has caught up, lines reach the file again.
    Log::line(QStringLiteral("after"));
    appendsFinishOrDie();
    EXPECT_TRUE(readFile(home.logFile()).endsWith("  after\n"));
}

// The file is cut only once it has grown past 1,000,000 bytes, and then to exactly its last 500,000 bytes.
TEST(Log, CutsFromOneMillionAndOneBytes) {
    const QString message = QStringLiteral("tail line");
    const qsizetype lineSize = timeAndSpaces + message.size() + 1;
    for (const qsizetype sizeAfterAppend : {qsizetype(1'000'000), qsizetype(1'000'001)}) {
        SCOPED_TRACE(sizeAfterAppend);
        ScopedHome home;
        ASSERT_TRUE(QDir().mkpath(QFileInfo(home.logFile()).path()));
        QByteArray earlier(sizeAfterAppend - lineSize, 'x');
        for (qsizetype i = 99; i < earlier.size(); i += 100)
            earlier[i] = '\n';
        // A two-byte character across the cut: bytes are counted, not characters, so the kept part of
        // 1,000,001 bytes begins with its second byte.
        earlier.replace(500'000, 2, "é");
        {
            QFile file(home.logFile());
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(earlier);
        }
        Log::line(message);
        Log::waitForPendingAppends();
        const QByteArray content = readFile(home.logFile());
        if (sizeAfterAppend == 1'000'000) {
            EXPECT_EQ(content.size(), 1'000'000);
            EXPECT_TRUE(content.startsWith(earlier));
        } else {
            EXPECT_EQ(content.size(), 500'000);
            EXPECT_EQ(content.at(0), "é"[1]);
            EXPECT_EQ(content.first(500'000 - lineSize), earlier.right(500'000 - lineSize));
        }
        EXPECT_TRUE(content.endsWith("  tail line\n"));
    }
}

TEST(Log, LinesFromSeveralThreadsArriveInTheOrderTheyWereQueued) {
    ScopedHome home;
    std::mutex order;
    QStringList queued;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int n = 0; n < 200; ++n) {
                // Holding the lock across the call makes the list's order the order of queueing.
                std::lock_guard lock(order);
                const QString message = QStringLiteral("thread %1 line %2").arg(t).arg(n);
                Log::line(message);
                queued.append(message);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    Log::waitForPendingAppends();

    QStringList written;
    for (const QString& line : QString::fromUtf8(readFile(home.logFile())).split('\n', Qt::SkipEmptyParts))
        written.append(linePattern.match(line).captured(2));
    EXPECT_EQ(written, queued);
}

// Run only as the child of the next test: queue lines and return from main at once.
TEST(Log, DISABLED_ExitRightAfterLogging) {
    for (int n = 0; n < 200; ++n)
        Log::line(QStringLiteral("line %1").arg(n));
}

TEST(Log, ExitingWithAppendsQueuedNeitherAbortsNorHangs) {
    QTemporaryDir home;
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_also_run_disabled_tests"),
                 QStringLiteral("--gtest_filter=Log.DISABLED_ExitRightAfterLogging")});
    ASSERT_TRUE(child.waitForFinished(30'000)) << "the process hung at exit";
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardError().right(2000).toStdString();
    // The lines queued just before the exit were given time to reach the file.
    const QByteArray content = readFile(home.path() + QStringLiteral("/.config/quillsong/quillsong.log"));
    EXPECT_EQ(content.count('\n'), 200);
}

} // namespace
