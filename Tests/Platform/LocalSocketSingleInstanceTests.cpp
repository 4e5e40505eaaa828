// The single-instance channel that carries every later start of the program, with its sign-in callback URL
// if it has one, to the running one.

#include "Platform/SystemLog.h"
#include "Platform/linux/LocalSocketSingleInstance.h"
#include "Support/Desktop.h"
#include "Support/ScopedEnvironment.h"
#include "Support/ScratchHome.h"
#include "Support/VirtualScheduler.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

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

// When this process cannot listen, a plain start runs alone, and a start with a callback ends: no sign-in of
// a new copy can be waiting for it. The log says what failed in words, not in Qt's.
TEST_F(SingleInstanceTest, WhenListeningFailsAStartWithACallbackEnds) {
    struct Case {
        const char* name;
        QString serverName;
        QString why;
    };
    const QList<Case> cases{
        {"NoFolder", QString(), "there is no folder of this user's own for its socket"},
        {"MissingFolder", dir.filePath("missing/relay"),
         "its socket " + dir.filePath("missing/relay") +
             " cannot be made (a folder on its path is missing, or the path is not usable)"},
    };
    const QUrl url(QStringLiteral("com.orvo.quillsong://callback?rotating_token_nonce=n"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SystemLog::Capture log;
        LocalSocketSingleInstance alone(scheme, c.serverName, 500);
        EXPECT_EQ(alone.start(std::nullopt, false, {}), SingleInstance::Start::Run);
        EXPECT_EQ(alone.start(url, false, {}), SingleInstance::Start::HandOverFailed);
        EXPECT_FALSE(alone.isListening());
        EXPECT_TRUE(log.contains("Quillsong cannot receive later starts: " + c.why +
                                 ". Starting it again runs a second copy"))
            << log.lines().join('\n').toStdString();
        EXPECT_TRUE(log.contains("it cannot receive hand-overs itself: it ends"));
        EXPECT_FALSE(log.contains("QLocalServer"));
    }
}

// Lowers this process's limit of open files for the life of the object.
class LowerFileLimit {
public:
    explicit LowerFileLimit(rlim_t limit) {
        getrlimit(RLIMIT_NOFILE, &old_);
        rlimit lower = old_;
        lower.rlim_cur = std::min(limit, old_.rlim_cur);
        setrlimit(RLIMIT_NOFILE, &lower);
    }
    ~LowerFileLimit() { setrlimit(RLIMIT_NOFILE, &old_); }

private:
    rlimit old_{};
};

// Descriptors closed when the object goes, whatever happened in between.
struct Descriptors {
    std::vector<int> fds;
    Descriptors() = default;
    Descriptors(Descriptors&&) = default;
    ~Descriptors() {
        for (int fd : fds)
            ::close(fd);
    }
};

// Connections to the socket at path that never send anything; stops at the first that fails. With
// untilFull, connects without waiting until the listener's queue is full.
Descriptors connectIdle(const QString& path, int count, bool untilFull = false) {
    Descriptors held;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray native = QFile::encodeName(path);
    std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
    for (int i = 0; i < count; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (untilFull ? SOCK_NONBLOCK : 0), 0);
        if (fd < 0)
            break;
        const timeval timeout{5, 0}; // a full backlog that is never taken does not hang the test
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            break;
        }
        held.fds.push_back(fd);
    }
    return held;
}

// Many connections that never send their message, more than the usual limit of open files allows to hold:
// the relay keeps only a bounded number, so it never runs out of descriptors (Qt would close the server, the
// socket file would go, and the next start would become a second copy).
TEST_F(SingleInstanceTest, AFloodOfIdleConnectionsLeavesTheRelayListening) {
    LocalSocketSingleInstance relay(scheme, name);
    QList<std::optional<QUrl>> received;
    ASSERT_EQ(relay.listen([&](const std::optional<QUrl>& url) { received.append(url); }),
              SingleInstance::Listen::Listening);
    SystemLog::Capture log;
    LowerFileLimit limit(1024);

    const int flood =
        600; // as many again are held on this side as client ends: past the limit without a bound
    const Descriptors idle = inAnotherStart([&] { return connectIdle(name, flood); }, 60000);
    EXPECT_EQ(int(idle.fds.size()), flood);
    EXPECT_TRUE(relay.isListening());
    const QUrl url(QStringLiteral("com.orvo.quillsong://callback?rotating_token_nonce=n"));
    EXPECT_EQ(startAnother(url), SingleInstance::Start::HandedOver);
    ASSERT_TRUE(waitUntil([&] { return received.size() == 1; }));
    EXPECT_EQ(received[0], url);
    // Said when it starts, not for every connection dropped.
    const qsizetype dropLines = log.lines().filter("the oldest are dropped").size();
    EXPECT_GE(dropLines, 1);
    EXPECT_LT(dropLines, 10);
    EXPECT_FALSE(log.contains("cannot take connections"));
}

// Out of descriptors for another reason, the relay cannot take a connection: it keeps its socket (the name
// stays its own), says so, and takes connections again a paced while later.
TEST_F(SingleInstanceTest, TakesConnectionsAgainAfterRunningOutOfDescriptors) {
    VirtualScheduler scheduler;
    LocalSocketSingleInstance relay(scheme, name, 3000, &scheduler);
    ASSERT_EQ(relay.listen({}), SingleInstance::Listen::Listening);
    SystemLog::Capture log;
    {
        LowerFileLimit limit(256);
        Descriptors used;
        const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ASSERT_GE(client, 0);
        used.fds.push_back(client);
        // Every descriptor left taken: accepting the connection below needs one more.
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            used.fds.push_back(fd);
        ASSERT_EQ(errno, EMFILE);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray native = QFile::encodeName(name);
        std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
        ASSERT_EQ(::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        EXPECT_TRUE(waitUntil([&] { return log.contains("cannot take connections (Too many open files)"); }))
            << log.lines().join('\n').toStdString();
    }
    EXPECT_TRUE(relay.isListening());
    ASSERT_EQ(scheduler.nextDueIn(), 500ms);
    scheduler.advance(500ms);
    EXPECT_TRUE(log.contains("Sign-in callback relay takes connections again"));
    EXPECT_EQ(startAnother(std::nullopt), SingleInstance::Start::HandedOver);
}

// A running copy that does not accept for a while (stopped, or busy) with its queue of waiting starts full:
// a later start waits for it and then ends; it never takes the name. Once the copy accepts again, starts
// reach it.
TEST_F(SingleInstanceTest, ABusyInstanceKeepsItsName) {
    LocalSocketSingleInstance relay(scheme, name);
    QList<std::optional<QUrl>> received;
    ASSERT_EQ(relay.listen([&](const std::optional<QUrl>& url) { received.append(url); }),
              SingleInstance::Listen::Listening);
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(name).constData(), &before), 0);
    const QUrl url(QStringLiteral("com.orvo.quillsong://callback?rotating_token_nonce=n"));
    {
        // No event loop runs here meanwhile: the relay accepts nothing.
        const Descriptors queued = connectIdle(name, 1000, true);
        ASSERT_LT(int(queued.fds.size()), 1000);
        for (const std::optional<QUrl>& callback : {std::optional<QUrl>(), std::optional<QUrl>(url)}) {
            SystemLog::Capture log;
            auto start = std::async(std::launch::async, [&] {
                LocalSocketSingleInstance instance(scheme, name, 300);
                return instance.start(callback, false, {});
            });
            EXPECT_EQ(start.get(), SingleInstance::Start::HandOverFailed);
            EXPECT_TRUE(log.contains("the running Quillsong did not take it within 300 ms"))
                << log.lines().join('\n').toStdString();
            struct stat after {};
            ASSERT_EQ(::stat(QFile::encodeName(name).constData(), &after), 0);
            EXPECT_EQ(after.st_ino, before.st_ino);
        }
    }
    EXPECT_TRUE(relay.isListening());
    EXPECT_EQ(startAnother(url), SingleInstance::Start::HandedOver);
    EXPECT_TRUE(waitUntil([&] { return received.contains(url); }));
}

// Whoever can write in the folder can delete the socket file or put another in its place: the running copy
// notices and makes its own again, so later starts still reach it.
TEST_F(SingleInstanceTest, ASocketFileDeletedOrReplacedIsMadeAgain) {
    LocalSocketSingleInstance relay(scheme, name);
    ASSERT_EQ(relay.listen({}), SingleInstance::Listen::Listening);
    struct Case {
        const char* name;
        std::function<void()> change;
        const char* what;
    };
    const QList<Case> cases{
        {"Deleted", [&] { ASSERT_TRUE(QFile::remove(name)); }, "deleted"},
        {"ReplacedByAFile",
         [&] {
             writeFile(name + ".new", "not a socket");
             ASSERT_EQ(
                 ::rename(QFile::encodeName(name + ".new").constData(), QFile::encodeName(name).constData()),
                 0);
         },
         "replaced"},
        // What a copy that died leaves behind, moved into place.
        {"ReplacedByADeadSocket",
         [&] {
             {
                 QLocalServer dead;
                 ASSERT_TRUE(dead.listen(name + ".dead"));
                 ASSERT_EQ(::link(QFile::encodeName(name + ".dead").constData(),
                                  QFile::encodeName(name + ".kept").constData()),
                           0);
             }
             ASSERT_EQ(
                 ::rename(QFile::encodeName(name + ".kept").constData(), QFile::encodeName(name).constData()),
                 0);
         },
         "replaced"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SystemLog::Capture log;
        c.change();
        EXPECT_TRUE(waitUntil([&] { return log.contains("Sign-in callback relay is listening again"); }))
            << log.lines().join('\n').toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("its socket file was %1; it listens again").arg(c.what)));
        EXPECT_TRUE(QFileInfo(name).exists());
        EXPECT_EQ(startAnother(std::nullopt), SingleInstance::Start::HandedOver);
    }
}

// While it cannot listen again (its folder gone), the relay tries at a growing pace, never in a tight loop,
// and listens as soon as it can.
TEST_F(SingleInstanceTest, ListeningAgainIsPaced) {
    const QString folder = dir.filePath(QStringLiteral("folder"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString inFolder = folder + QStringLiteral("/relay");
    VirtualScheduler scheduler;
    LocalSocketSingleInstance relay(scheme, inFolder, 3000, &scheduler);
    ASSERT_EQ(relay.listen({}), SingleInstance::Listen::Listening);
    SystemLog::Capture log;
    ASSERT_TRUE(QDir(folder).removeRecursively());
    ASSERT_TRUE(waitUntil([&] { return log.contains("Sign-in callback relay cannot listen yet"); }))
        << log.lines().join('\n').toStdString();
    // Stops before advancing: a retry due at once would never let the clock move on.
    ASSERT_EQ(scheduler.nextDueIn(), 500ms);
    scheduler.advance(500ms);
    ASSERT_EQ(scheduler.nextDueIn(), 1000ms);
    EXPECT_FALSE(relay.isListening());
    EXPECT_EQ(log.lines().filter("cannot listen yet").size(), 1); // said once, not at every try
    ASSERT_TRUE(QDir().mkpath(folder));
    scheduler.advance(1000ms);
    EXPECT_TRUE(log.contains("Sign-in callback relay is listening again"));
    EXPECT_TRUE(relay.isListening());
}

// The socket goes where no other account can take its name first: the session's runtime folder when there is
// a real one, else a folder in the home (made owner-only when missing), never the shared temporary folder.
TEST(SingleInstanceFolder, TheSocketGoesWhereNoOtherAccountCanTakeItsName) {
    struct Case {
        const char* name;
        // The runtime folder's value given the scratch runtime folder; none: unset.
        std::function<std::optional<QString>(const QString& runtime)> runtimeVariable;
        bool inRuntime;
    };
    const QList<Case> cases{
        {"RuntimeFolder", [](const QString& runtime) { return std::optional<QString>(runtime); }, true},
        {"NoRuntimeFolder", [](const QString&) { return std::optional<QString>(); }, false},
        {"EmptyRuntimeFolder", [](const QString&) { return std::optional<QString>(""); }, false},
        {"RelativeRuntimeFolder",
         [](const QString& runtime) { return std::optional<QString>(QDir().relativeFilePath(runtime)); },
         false},
        {"MissingRuntimeFolder",
         [](const QString& runtime) { return std::optional<QString>(runtime + "/missing"); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedHome home;
        QTemporaryDir runtime;
        QTemporaryDir temp;
        ScopedEnvironment environment;
        environment.set("TMPDIR", QFile::encodeName(temp.path()));
        if (const std::optional<QString> value = c.runtimeVariable(runtime.path()))
            environment.set("XDG_RUNTIME_DIR", QFile::encodeName(*value));
        else
            environment.unset("XDG_RUNTIME_DIR");
        const QString homeFolder = home.path(".config/quillsong"); // ~/.config is not there yet
        bool homeAskedFor = false;

        const QString name = LocalSocketSingleInstance::defaultServerName([&] {
            homeAskedFor = true;
            return homeFolder;
        });
        EXPECT_EQ(QFileInfo(name).fileName(), QStringLiteral("com.orvo.quillsong.callback"));
        EXPECT_EQ(QFileInfo(name).path(), c.inRuntime ? runtime.path() : homeFolder);
        EXPECT_EQ(homeAskedFor, !c.inRuntime);
        if (!c.inRuntime) {
            struct stat status {};
            ASSERT_EQ(stat(QFile::encodeName(homeFolder).constData(), &status), 0);
            EXPECT_EQ(status.st_mode & 0777, 0700u);
        }
        EXPECT_TRUE(QDir(temp.path()).isEmpty());
        EXPECT_FALSE(QFileInfo::exists(runtime.path() + QStringLiteral("/missing")));
        LocalSocketSingleInstance relay(scheme, name);
        EXPECT_EQ(relay.listen({}), SingleInstance::Listen::Listening);
    }
}

// Last, when the home cannot hold it, a folder of the temporary directory that only this user can enter.
// What stands there in its place (a folder others may open, a link anyone could have placed) is not used.
TEST(SingleInstanceFolder, LastFallsBackToAPrivateFolderOfTheTemporaryDirectory) {
    ScopedHome home;
    QTemporaryDir temp;
    ScopedEnvironment environment;
    environment.unset("XDG_RUNTIME_DIR");
    environment.set("TMPDIR", QFile::encodeName(temp.path()));
    const QString folder = temp.filePath(QStringLiteral("com.orvo.quillsong-%1").arg(getuid()));
    const QString homeFolder = home.path(".config/quillsong");
    writeFile(homeFolder, "a file where the folder goes");
    // A home so deep that no socket path fits below it.
    const QString deepFolder = home.path(QString(100, QLatin1Char('d')));
    SystemLog::Capture log;

    for (const QString& unusable : {homeFolder, deepFolder}) {
        const QString name = LocalSocketSingleInstance::defaultServerName([&] { return unusable; });
        EXPECT_EQ(QFileInfo(name).path(), folder);
        struct stat status {};
        ASSERT_EQ(stat(QFile::encodeName(folder).constData(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0700u);
    }
    EXPECT_TRUE(log.contains("No place for the hand-over socket in " + homeFolder + ": it is not a folder"));
    EXPECT_TRUE(log.contains("No place for the hand-over socket in " + deepFolder +
                             ": the path is too long for a socket"));

    struct Refused {
        const char* name;
        std::function<void()> plant;
        QString why;
    };
    const auto chmodFolder = [&](mode_t mode) {
        ASSERT_EQ(chmod(QFile::encodeName(folder).constData(), mode), 0);
    };
    const QList<Refused> refused{
        {"OpenToAll", [&] { chmodFolder(0777); }, "other users may open it"},
        {"OpenToTheGroup", [&] { chmodFolder(0750); }, "other users may open it"},
        {"Link",
         [&] {
             chmodFolder(0700);
             ASSERT_TRUE(QFile::rename(folder, folder + QStringLiteral("-real")));
             ASSERT_TRUE(QFile::link(folder + QStringLiteral("-real"), folder));
         },
         "it is a symbolic link where other accounts can place one"},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.name);
        r.plant();
        SystemLog::Capture refusals;
        EXPECT_EQ(LocalSocketSingleInstance::defaultServerName([&] { return homeFolder; }), QString());
        EXPECT_TRUE(refusals.contains("No place for the hand-over socket in " + folder + ": " + r.why))
            << refusals.lines().join('\n').toStdString();
    }
}

// The folder in the home is used as it is when it is the user's and no other account can write in it (made
// owner-only when missing). Otherwise, or when the socket's path does not fit a socket address (107 bytes and
// the terminating NUL), the private folder of the temporary directory takes the socket.
TEST(SingleInstanceFolder, TheHomeFolderIsUsedWhenOthersCannotWriteInItAndTheSocketFits) {
    const QString fileName = QStringLiteral("/com.orvo.quillsong.callback");
    // A folder in the home whose socket path has exactly this many bytes.
    const auto socketPathOf = [&](int bytes) {
        return [bytes, &fileName](const ScopedHome& home) {
            return home.path(
                QString(bytes - int(home.path().size() + 1 + fileName.size()), QLatin1Char('d')));
        };
    };
    const auto config = [](const ScopedHome& home) { return home.path(".config/quillsong"); };
    struct Case {
        const char* name;
        std::function<QString(const ScopedHome&)> folder;
        mode_t existing; // 0: not there yet
        mode_t mode;     // of the folder when it is used
        const char* passedOver;
    };
    const QList<Case> cases{
        {"Missing", config, 0, 0700, nullptr},
        {"OpenForReading", config, 0755, 0755, nullptr},
        {"OthersMayWrite", config, 0777, 0, "other users may write in it"},
        {"PathOf107Bytes", socketPathOf(107), 0, 0700, nullptr},
        {"PathOf108Bytes", socketPathOf(108), 0, 0, "the path is too long for a socket"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedHome home;
        QTemporaryDir temp;
        ScopedEnvironment environment;
        environment.unset("XDG_RUNTIME_DIR");
        environment.set("TMPDIR", QFile::encodeName(temp.path()));
        const QString folder = c.folder(home);
        if (c.existing) {
            ASSERT_TRUE(QDir().mkpath(folder));
            ASSERT_EQ(chmod(QFile::encodeName(folder).constData(), c.existing), 0);
        }
        SystemLog::Capture log;

        const QString name = LocalSocketSingleInstance::defaultServerName([&] { return folder; });
        if (c.passedOver) {
            EXPECT_EQ(QFileInfo(name).path().toStdString(),
                      temp.filePath(QStringLiteral("com.orvo.quillsong-%1").arg(getuid())).toStdString());
            EXPECT_TRUE(log.contains("No place for the hand-over socket in " + folder + ": " + c.passedOver))
                << log.lines().join('\n').toStdString();
            continue;
        }
        EXPECT_EQ(name.toStdString(), (folder + fileName).toStdString());
        struct stat status {};
        ASSERT_EQ(stat(QFile::encodeName(folder).constData(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, c.mode);
        LocalSocketSingleInstance relay(scheme, name);
        EXPECT_EQ(relay.listen({}), SingleInstance::Listen::Listening);
    }
}

// A folder that another account made first (in the temporary directory anyone can) is not used, even when it
// is closed to everyone else: its owner could delete the socket or put one of its own in its place.
TEST(SingleInstanceFolder, AFolderOfAnotherAccountIsNotUsed) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only the administrator can give a folder to another account";
    ScopedHome home;
    QTemporaryDir temp;
    ScopedEnvironment environment;
    environment.unset("XDG_RUNTIME_DIR");
    environment.set("TMPDIR", QFile::encodeName(temp.path()));
    const QString homeFolder = home.path(".config/quillsong");
    const QString tempFolder = temp.filePath(QStringLiteral("com.orvo.quillsong-%1").arg(getuid()));
    for (const QString& folder : {homeFolder, tempFolder}) {
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_EQ(chmod(QFile::encodeName(folder).constData(), 0700), 0);
        if (chown(QFile::encodeName(folder).constData(), 65534, 65534) != 0)
            GTEST_SKIP() << "cannot give a folder to another account here: " << std::strerror(errno);
    }
    SystemLog::Capture log;
    EXPECT_EQ(LocalSocketSingleInstance::defaultServerName([&] { return homeFolder; }).toStdString(), "");
    for (const QString& folder : {homeFolder, tempFolder})
        EXPECT_TRUE(
            log.contains("No place for the hand-over socket in " + folder + ": it belongs to another user"))
            << log.lines().join('\n').toStdString();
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
}

} // namespace
