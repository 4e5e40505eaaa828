// The single-instance channel that carries every later start of the program, with its sign-in callback URL
// if it has one, to the running one.

#include "Platform/SystemLog.h"
#include "Platform/linux/LocalSocketSingleInstance.h"
#include "Support/Desktop.h"

#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace std::chrono_literals;

namespace {

const QString scheme = QStringLiteral("com.orvo.quillsong");

// A later start runs on another thread (its calls block, as they do in main()) while this one runs the event
// loop for the instance that receives it.
template <typename F> auto inAnotherStart(F start, int timeoutMs = 8000) {
    auto done = std::async(std::launch::async, start);
    waitUntil([&] { return done.wait_for(0s) == std::future_status::ready; }, timeoutMs);
    return done.get();
}

class SingleInstanceTest : public ::testing::Test {
protected:
    // forward() blocks, as it does in main(); the receiving side needs the event loop, so it runs here while
    // the sender waits on another thread.
    bool forwardFromAnotherStart(const QUrl& url) {
        return inAnotherStart([&] { return LocalSocketSingleInstance(scheme, name, 3000).forward(url); });
    }
    // What main() decides for a later start with these arguments.
    SingleInstance::Start startAnother(std::optional<QUrl> callback, bool replacing = false,
                                       int timeoutMs = 3000) {
        return inAnotherStart([&] {
            LocalSocketSingleInstance instance(scheme, name, timeoutMs);
            return instance.start(callback, replacing, {}, 3s);
        });
    }
    QTemporaryDir dir;
    QString name = dir.filePath(QStringLiteral("relay"));
};

TEST_F(SingleInstanceTest, DeliversTheUrlToTheRunningInstance) {
    LocalSocketSingleInstance relay(scheme, name);
    QList<QUrl> received;
    ASSERT_EQ(relay.listen([&](const std::optional<QUrl>& url) { received.append(url.value_or(QUrl())); }),
              SingleInstance::Listen::Listening);

    SystemLog::Capture log;
    const QUrl url(QStringLiteral("com.orvo.quillsong://callback?rotating_token_nonce=abc%2Bdef&x=1"));
    EXPECT_TRUE(forwardFromAnotherStart(url));
    ASSERT_TRUE(waitUntil([&] { return received.size() == 1; }));
    EXPECT_EQ(received[0], url);
    EXPECT_FALSE(log.lines().join('\n').contains(QStringLiteral("abc")));

    // Anything that is not a URL of our scheme is refused.
    EXPECT_FALSE(
        forwardFromAnotherStart(QUrl(QStringLiteral("https://example.com/?rotating_token_nonce=1"))));
    waitUntil([] { return false; }, 100);
    EXPECT_EQ(received.size(), 1);
}

TEST_F(SingleInstanceTest, OneInstanceListens) {
    LocalSocketSingleInstance first(scheme, name);
    ASSERT_EQ(first.listen({}), SingleInstance::Listen::Listening);
    LocalSocketSingleInstance second(scheme, name);
    EXPECT_EQ(second.listen({}), SingleInstance::Listen::AlreadyRunning);
    EXPECT_TRUE(first.isListening());
}

TEST_F(SingleInstanceTest, NoRunningInstance) {
    EXPECT_FALSE(LocalSocketSingleInstance(scheme, name, 500)
                     .forward(QUrl(QStringLiteral("com.orvo.quillsong://callback"))));
    EXPECT_FALSE(LocalSocketSingleInstance(scheme, name, 500).forward(std::nullopt));
    // A socket file left behind by an instance that died does not block the next one.
    QFile stale(name);
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();
    LocalSocketSingleInstance relay(scheme, name);
    EXPECT_EQ(relay.listen({}), SingleInstance::Listen::Listening);
}

TEST_F(SingleInstanceTest, EveryLaterStartIsHandedOverAndEnds) {
    LocalSocketSingleInstance relay(scheme, name);
    QList<std::optional<QUrl>> received;
    ASSERT_EQ(relay.listen([&](const std::optional<QUrl>& url) { received.append(url); }),
              SingleInstance::Listen::Listening);

    SystemLog::Capture log;
    EXPECT_EQ(startAnother(std::nullopt), SingleInstance::Start::HandedOver);
    const QUrl url(QStringLiteral("com.orvo.quillsong://callback?rotating_token_nonce=n"));
    EXPECT_EQ(startAnother(url), SingleInstance::Start::HandedOver);
    ASSERT_TRUE(waitUntil([&] { return received.size() == 2; }));
    EXPECT_EQ(received[0], std::nullopt);
    EXPECT_EQ(received[1], url);
    EXPECT_EQ(log.lines().filter(QStringLiteral("already running")).size(), 2)
        << log.lines().join('\n').toStdString();
    EXPECT_TRUE(relay.isListening());

    // With no instance running, the start is the instance.
    QTemporaryDir other;
    LocalSocketSingleInstance alone(scheme, other.filePath(QStringLiteral("relay")));
    EXPECT_EQ(alone.start(url, false, {}), SingleInstance::Start::Run);
    EXPECT_TRUE(alone.isListening());
}

// A later start whose hand-over fails still ends: it never becomes a second copy beside the running one.
TEST_F(SingleInstanceTest, AFailedHandOverEndsTheStartWithALogLine) {
    LocalSocketSingleInstance relay(scheme, name);
    QList<std::optional<QUrl>> received;
    ASSERT_EQ(relay.listen([&](const std::optional<QUrl>& url) { received.append(url); }),
              SingleInstance::Listen::Listening);
    SystemLog::Capture log;
    QString oversized = QStringLiteral("com.orvo.quillsong://callback?x=");
    oversized += QString(16 * 1024, QLatin1Char('a'));
    EXPECT_EQ(startAnother(QUrl(oversized)), SingleInstance::Start::HandOverFailed);
    EXPECT_TRUE(log.contains(QStringLiteral("longer than 16384 bytes")));
    EXPECT_TRUE(log.contains(QStringLiteral("did not take this start over")));

    // The running instance logs a message over the limit that reaches it all the same.
    const bool sent = inAnotherStart([&] {
        QLocalSocket socket;
        socket.connectToServer(name);
        socket.write(QByteArray(20 * 1024, 'a'));
        return socket.waitForConnected(1000) && socket.waitForBytesWritten(1000) &&
               !socket.waitForReadyRead(1000);
    });
    EXPECT_TRUE(sent);
    EXPECT_TRUE(waitUntil([&] { return log.contains(QStringLiteral("dropped a message longer")); }));
    EXPECT_TRUE(received.isEmpty());
}

TEST_F(SingleInstanceTest, AnInstanceThatAnswersLateStillEndsTheStart) {
    QLocalServer busy; // accepts (the system does that) but never answers
    ASSERT_TRUE(busy.listen(name));
    auto start = std::async(std::launch::async, [&] {
        LocalSocketSingleInstance instance(scheme, name, 300);
        return instance.start(std::nullopt, false, {});
    });
    EXPECT_EQ(start.get(), SingleInstance::Start::HandOverFailed);
}

// A relaunch starts while the copy that started it is still quitting: it waits and takes over.
TEST_F(SingleInstanceTest, ARelaunchTakesOverOnceTheOldInstanceIsGone) {
    auto old = std::make_unique<LocalSocketSingleInstance>(scheme, name);
    ASSERT_EQ(old->listen({}), SingleInstance::Listen::Listening);
    auto relaunch = std::async(std::launch::async, [&] {
        LocalSocketSingleInstance instance(scheme, name);
        const auto start = instance.start(std::nullopt, true, {}, 5s);
        return std::pair(start, instance.isListening());
    });
    waitUntil([] { return false; }, 500);
    EXPECT_EQ(relaunch.wait_for(0s), std::future_status::timeout);
    old.reset();
    const auto [start, listening] = inAnotherStart([&] { return relaunch.get(); });
    EXPECT_EQ(start, SingleInstance::Start::Run);
    EXPECT_TRUE(listening);
}

// Without XDG_RUNTIME_DIR the socket goes into a folder of the temporary directory that only this user can
// enter; a name another user could take first would block every hand-over.
TEST(SingleInstanceFolder, FallsBackToAPrivateFolderOfItsOwn) {
    QTemporaryDir temp;
    const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray oldTemp = qgetenv("TMPDIR");
    qunsetenv("XDG_RUNTIME_DIR");
    qputenv("TMPDIR", QFile::encodeName(temp.path()));
    const QString folder = temp.filePath(QStringLiteral("com.orvo.quillsong-%1").arg(getuid()));

    const QString name = LocalSocketSingleInstance::defaultServerName();
    EXPECT_EQ(QFileInfo(name).absolutePath(), folder);
    struct stat status {};
    ASSERT_EQ(stat(QFile::encodeName(folder).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    EXPECT_EQ(LocalSocketSingleInstance::defaultServerName(), name); // the folder is found again

    // A folder others may enter, or a link (which anyone could have placed), is not used.
    SystemLog::Capture log;
    ASSERT_EQ(chmod(QFile::encodeName(folder).constData(), 0777), 0);
    EXPECT_EQ(LocalSocketSingleInstance::defaultServerName(), QString());
    ASSERT_EQ(chmod(QFile::encodeName(folder).constData(), 0700), 0);
    ASSERT_TRUE(QFile::rename(folder, folder + QStringLiteral("-real")));
    ASSERT_TRUE(QFile::link(folder + QStringLiteral("-real"), folder));
    EXPECT_EQ(LocalSocketSingleInstance::defaultServerName(), QString());
    EXPECT_EQ(log.lines().filter(QStringLiteral("not a folder private to this user")).size(), 2);

    qputenv("XDG_RUNTIME_DIR", oldRuntime);
    if (oldTemp.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", oldTemp);
}

TEST(SingleInstanceArguments, FindsTheCallbackUrl) {
    struct Case {
        QStringList arguments;
        QString expected;
    };
    const QList<Case> cases{
        {{"quillsong"}, ""},
        {{"quillsong", "com.orvo.quillsong://callback?rotating_token_nonce=n"},
         "com.orvo.quillsong://callback?rotating_token_nonce=n"},
        {{"quillsong", "--verbose", "COM.ORVO.QUILLSONG://callback"}, "com.orvo.quillsong://callback"},
        {{"com.orvo.quillsong://callback"}, ""}, // the program's own name is not an argument
        {{"quillsong", "https://example.com/"}, ""},
        {{"quillsong", "com.orvo.quillsongx://callback"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const auto url = SingleInstance::callbackFromArguments(c.arguments, scheme);
        EXPECT_EQ(url ? url->toString() : QString(), c.expected);
    }
    EXPECT_TRUE(LocalSocketSingleInstance::defaultServerName().contains(
        QStringLiteral("com.orvo.quillsong.callback")));
}

} // namespace
