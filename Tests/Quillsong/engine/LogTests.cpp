#include "Platform/SystemLog.h"
#include "Quillsong/engine/Log.h"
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
#include <ctime>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using ScopedHome = ScopedLogHome;

const QRegularExpression linePattern(QStringLiteral(R"(^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)  (.*)$)"));
constexpr qsizetype timeAndSpaces = 24 + 2;

TEST(Log, WritesTheSystemLogAtOnceAndOneTimestampedLineToANewFile) {
    ScopedHome home; // neither ~/.config nor the log file exists
    SystemLog::Capture systemLog;
    // A local time zone far from UTC, so that a local time in the file would show.
    const QByteArray oldTimeZone = qgetenv("TZ");
    qputenv("TZ", "IST-5:30");
    tzset();
    auto restoreTimeZone = qScopeGuard([&] {
        oldTimeZone.isNull() ? qunsetenv("TZ") : qputenv("TZ", oldTimeZone);
        tzset();
    });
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

TEST(Log, MessagesReachBothSinksVerbatimAndAppendToTheExistingFile) {
    ScopedHome home;
    ASSERT_TRUE(QDir().mkpath(QFileInfo(home.logFile()).path()));
    {
        QFile existing(home.logFile());
        ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
        existing.write("earlier line\n");
    }
    SystemLog::Capture systemLog;
    const QString formatLike = QStringLiteral("100%d done %s %n — § ✓");
    const QString twoLines = QStringLiteral("first\nsecond");
    Log::line(formatLike);
    Log::line(twoLines);
    Log::waitForPendingAppends();

    EXPECT_EQ(systemLog.lines(), (QStringList{formatLike, twoLines}));
    const QStringList lines = QString::fromUtf8(readFile(home.logFile())).split('\n');
    ASSERT_EQ(lines.size(), 5) << lines.join('|').toStdString(); // 4 lines and the empty rest after the last
    EXPECT_EQ(lines[0], "earlier line");
    EXPECT_EQ(linePattern.match(lines[1]).captured(2), formatLike);
    EXPECT_EQ(linePattern.match(lines[2]).captured(2), "first");
    EXPECT_EQ(lines[3], "second"); // nothing is escaped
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
