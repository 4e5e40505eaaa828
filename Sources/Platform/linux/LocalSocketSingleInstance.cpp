#include "Platform/linux/LocalSocketSingleInstance.h"

#include "Platform/OwnFolder.h"
#include "Platform/SystemLog.h"
#include "Platform/linux/QtScheduler.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

using namespace std::chrono_literals;

namespace {

constexpr qint64 maxMessage = 16 * 1024;
// What a start without a callback URL sends: it is no URL, so no callback can be mistaken for it.
constexpr QByteArrayView plainStart = "start";
const QString socketFileName = QStringLiteral("com.orvo.quillsong.callback");
// Starts that may wait to be taken while the running instance is busy; past it a start waits, or gives up.
constexpr int listenBacklog = 50;

bool peerIsSameUser(int descriptor) {
    struct ucred credentials {};
    socklen_t length = sizeof credentials;
    if (getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    return credentials.uid == getuid();
}

bool hasScheme(const QUrl& url, const QString& scheme) {
    return url.isValid() && !scheme.isEmpty() && url.scheme().compare(scheme, Qt::CaseInsensitive) == 0;
}

// A local socket's address holds at most 107 bytes of path and the terminating NUL.
bool fitsASocketAddress(const QString& path) {
    return QFile::encodeName(path).size() < qsizetype(sizeof(sockaddr_un::sun_path));
}

// The caller has made sure the path fits.
sockaddr_un addressOf(const QString& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray native = QFile::encodeName(path);
    std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
    return address;
}

// A failure to make the socket, in words for the log.
QString inWords(int error) {
    switch (error) {
    case EACCES:
    case EPERM:
        return QStringLiteral("permission denied");
    case EADDRINUSE:
        return QStringLiteral("the name is in use");
    case ENOENT:
    case ENOTDIR:
        return QStringLiteral("a folder on its path is missing, or the path is not usable");
    default:
        return QString::fromLocal8Bit(std::strerror(error));
    }
}

// What a connect to the socket's name found. Only a refused connect means that nobody listens there: a
// listener whose queue of waiting connections is full (it is slow to accept, or stopped) is Busy.
struct Probe {
    enum Found { Listener, Busy, Refused, Missing, Unusable } found;
    int descriptor = -1; // Listener: the connection, for the caller to close
};

// Waits up to wait while the listener is busy; with no wait it does not block at all.
Probe probe(const QString& path, std::chrono::milliseconds wait) {
    if (!fitsASocketAddress(path))
        return {Probe::Unusable};
    const int descriptor =
        ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (wait > 0ms ? 0 : SOCK_NONBLOCK), 0);
    if (descriptor < 0)
        return {Probe::Unusable};
    // A blocking connect waits this long (not forever) for room in a full queue, then fails with EAGAIN.
    const timeval timeout{time_t(wait.count() / 1000), suseconds_t(wait.count() % 1000 * 1000)};
    if (wait > 0ms)
        ::setsockopt(descriptor, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    const sockaddr_un address = addressOf(path);
    int result;
    do
        result = ::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    while (result != 0 && errno == EINTR);
    if (result == 0)
        return {Probe::Listener, descriptor};
    const int error = errno;
    ::close(descriptor);
    switch (error) {
    case EAGAIN:
        return {Probe::Busy};
    case ECONNREFUSED:
        return {Probe::Refused};
    case ENOENT:
        return {Probe::Missing};
    default:
        return {Probe::Unusable};
    }
}

void closeIfOpen(int& descriptor) {
    if (descriptor >= 0)
        ::close(descriptor);
    descriptor = -1;
}

} // namespace

LocalSocketSingleInstance::LocalSocketSingleInstance(QString scheme, QString serverName, int timeoutMs,
                                                     Scheduler* scheduler)
    : scheme_(std::move(scheme)), serverName_(std::move(serverName)), timeoutMs_(timeoutMs),
      ownScheduler_(scheduler ? nullptr : std::make_unique<QtScheduler>()),
      scheduler_(scheduler ? *scheduler : *ownScheduler_) {
    // Any change in the folder may be the socket file going; checking costs one lstat.
    QObject::connect(&watcher_, &QFileSystemWatcher::fileChanged, &connections_,
                     [this] { checkSocketFile(); });
    QObject::connect(&watcher_, &QFileSystemWatcher::directoryChanged, &connections_,
                     [this] { checkSocketFile(); });
}

LocalSocketSingleInstance::~LocalSocketSingleInstance() {
    keepListening_ = false;
    retry_.cancel();
    // The name goes with this instance, unless it is no longer this instance's file.
    if (listening_ >= 0 && socketFileAtName() == SocketFile::Ours)
        ::unlink(QFile::encodeName(serverName_).constData());
    stopListening();
    closeIfOpen(answered_);
}

bool LocalSocketSingleInstance::isListening() const {
    return listening_ >= 0;
}

QString LocalSocketSingleInstance::defaultServerName(const std::function<QString()>& homeFolder) {
    const auto passOver = [](const QString& folder, const QString& why) {
        SystemLog::write(QStringLiteral("No place for the hand-over socket in %1: %2").arg(folder, why));
    };
    // The socket's path in folder when it fits a socket address; otherwise empty, and the folder passed over.
    const auto socketIn = [&](const QString& folder) {
        const QString path = QDir(QDir::cleanPath(folder)).filePath(socketFileName);
        if (fitsASocketAddress(path))
            return path;
        passOver(folder, QStringLiteral("the path is too long for a socket"));
        return QString();
    };

    if (const QString runtime = OwnFolder::runtime(); !runtime.isEmpty()) {
        if (const QString path = socketIn(runtime); !path.isEmpty())
            return path;
    }
    // A folder in the home, where no other account can take the name first, nor delete it (a folder others
    // can write is passed over). It may be open to others for reading (the user's umask): the socket itself
    // is owner-only, and both ends check each other.
    if (homeFolder) {
        const QString folder = homeFolder();
        QString why = QStringLiteral("there is no home folder");
        if (!folder.isEmpty())
            QDir().mkpath(QFileInfo(folder).path());
        if (folder.isEmpty() || !OwnFolder::ensure(folder, false, &why))
            passOver(folder, why);
        else if (const QString path = socketIn(folder); !path.isEmpty())
            return path;
    }
    // Last, the temporary directory, where anyone can take a name first: only a folder closed to others is
    // used.
    const QString folder =
        QDir(QDir::tempPath()).filePath(QStringLiteral("com.orvo.quillsong-%1").arg(getuid()));
    QString why;
    if (!OwnFolder::ensure(folder, true, &why))
        passOver(folder, why);
    else if (const QString path = socketIn(folder); !path.isEmpty())
        return path;
    return {};
}

bool LocalSocketSingleInstance::forward(const std::optional<QUrl>& callback) {
    const QByteArray message = callback ? callback->toEncoded() : plainStart.toByteArray();
    if (message.size() >= maxMessage) {
        SystemLog::write(
            QStringLiteral("Sign-in callback not forwarded: it is longer than %1 bytes").arg(maxMessage));
        return false;
    }
    int descriptor = std::exchange(answered_, -1);
    if (descriptor < 0) {
        const Probe found = probe(serverName_, std::chrono::milliseconds(timeoutMs_));
        if (found.found == Probe::Busy)
            SystemLog::write(QStringLiteral("This start was not handed over: the running Quillsong did not "
                                            "take it within %1 ms")
                                 .arg(timeoutMs_));
        if (found.found != Probe::Listener)
            return false;
        descriptor = found.descriptor;
    }
    // Someone else's socket in a shared directory must not receive the nonce.
    if (!peerIsSameUser(descriptor)) {
        ::close(descriptor);
        SystemLog::write(
            QStringLiteral("Sign-in callback not forwarded: the listening socket belongs to another user"));
        return false;
    }
    QLocalSocket socket;
    if (!socket.setSocketDescriptor(descriptor)) {
        ::close(descriptor);
        return false;
    }
    socket.write(message + '\n');
    if (!socket.waitForBytesWritten(timeoutMs_))
        return false;
    QByteArray answer;
    while (!answer.contains('\n') && socket.waitForReadyRead(timeoutMs_))
        answer += socket.readAll();
    return answer.startsWith("OK\n");
}

SingleInstance::Listen LocalSocketSingleInstance::listen(StartHandler onStart) {
    onStart_ = std::move(onStart);
    QString why;
    const Listen result = tryListen(probeWait, why);
    keepListening_ = result == Listen::Listening;
    if (result == Listen::Failed)
        SystemLog::write(
            QStringLiteral("Quillsong cannot receive later starts: ") + why +
            QStringLiteral(". Starting it again runs a second copy, and a sign-in in the browser "
                           "cannot return to this one"));
    return result;
}

SingleInstance::Listen LocalSocketSingleInstance::tryListen(std::chrono::milliseconds wait, QString& why) {
    // Only this check's answer may go to forward(): one kept from an earlier check may be to a copy that has
    // since gone, or dropped it for waiting too long.
    closeIfOpen(answered_);
    if (serverName_.isEmpty()) {
        why = QStringLiteral("there is no folder of this user's own for its socket");
        return Listen::Failed;
    }
    const auto cannotMake = [&](const QString& reason) {
        why = QStringLiteral("its socket %1 cannot be made (%2)").arg(serverName_, reason);
        return Listen::Failed;
    };
    if (!fitsASocketAddress(serverName_))
        return cannotMake(QStringLiteral("the path is too long for a socket"));
    const QByteArray native = QFile::encodeName(serverName_);
    // Ask first whether an instance answers: the name is taken from nobody who listens, however slow.
    const Probe found = probe(serverName_, wait);
    switch (found.found) {
    case Probe::Listener:
        if (!peerIsSameUser(found.descriptor)) {
            ::close(found.descriptor);
            why = QStringLiteral("its socket %1 belongs to another user").arg(serverName_);
            return Listen::Failed;
        }
        answered_ = found.descriptor;
        return Listen::AlreadyRunning;
    case Probe::Busy:
        return Listen::AlreadyRunning;
    case Probe::Refused:
        // Left behind by an instance that did not shut down cleanly.
        ::unlink(native.constData());
        break;
    case Probe::Missing:
    case Probe::Unusable:
        break; // making the socket says what is wrong
    }

    int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (descriptor < 0)
        return cannotMake(inWords(errno));
    // Owner-only from the moment the file exists: Linux gives it the socket's own mode.
    ::fchmod(descriptor, 0600);
    const sockaddr_un address = addressOf(serverName_);
    // bind() fails when anything has the name, so a name taken meanwhile is never taken over.
    if (::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        ::close(descriptor);
        return cannotMake(inWords(error));
    }
    struct stat status {};
    if (::chmod(native.constData(), 0600) != 0 || ::listen(descriptor, listenBacklog) != 0 ||
        ::lstat(native.constData(), &status) != 0) {
        const int error = errno;
        ::unlink(native.constData());
        ::close(descriptor);
        return cannotMake(inWords(error));
    }
    listening_ = descriptor;
    device_ = status.st_dev;
    inode_ = status.st_ino;
    notifier_ = std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, &connections_, [this] { accept(); });
    watcher_.addPaths({serverName_, QFileInfo(serverName_).path()});
    return Listen::Listening;
}

void LocalSocketSingleInstance::stopListening() {
    notifier_.reset();
    if (const QStringList watched = watcher_.files() + watcher_.directories(); !watched.isEmpty())
        watcher_.removePaths(watched);
    closeIfOpen(listening_);
}

LocalSocketSingleInstance::SocketFile LocalSocketSingleInstance::socketFileAtName() const {
    struct stat status {};
    if (::lstat(QFile::encodeName(serverName_).constData(), &status) != 0)
        return SocketFile::Gone;
    return status.st_dev == device_ && status.st_ino == inode_ ? SocketFile::Ours : SocketFile::Replaced;
}

// Whoever can write in the folder can delete the socket file or put another in its place; a start would then
// find nobody there and become a second copy. The relay makes its file again.
void LocalSocketSingleInstance::checkSocketFile() {
    if (!keepListening_ || listening_ < 0)
        return;
    const SocketFile found = socketFileAtName();
    if (found == SocketFile::Ours)
        return;
    SystemLog::write(
        QStringLiteral("Sign-in callback relay: its socket file was %1; it listens again")
            .arg(found == SocketFile::Gone ? QStringLiteral("deleted") : QStringLiteral("replaced")));
    stopListening();
    retry_.cancel();
    retryDelay_ = 0ms;
    listenAgain();
}

void LocalSocketSingleInstance::retryLater(void (LocalSocketSingleInstance::*step)()) {
    retryDelay_ = std::clamp(retryDelay_ * 2, firstRetryDelay, longestRetryDelay);
    retry_.start(retryDelay_, [this, step] { (this->*step)(); });
}

void LocalSocketSingleInstance::listenAgain() {
    if (!keepListening_)
        return;
    QString why;
    // No waiting here: the program is running.
    switch (tryListen(0ms, why)) {
    case Listen::Listening:
        retryDelay_ = 0ms;
        SystemLog::write(QStringLiteral("Sign-in callback relay is listening again"));
        return;
    case Listen::AlreadyRunning:
        // Another copy listens there now; later starts go to it.
        closeIfOpen(answered_);
        keepListening_ = false;
        SystemLog::write(QStringLiteral("Sign-in callback relay: another copy of Quillsong took over later "
                                        "starts while this one could not listen"));
        return;
    case Listen::Failed:
        if (retryDelay_ == 0ms)
            SystemLog::write(QStringLiteral("Sign-in callback relay cannot listen yet: ") + why +
                             QStringLiteral("; it tries again"));
        retryLater(&LocalSocketSingleInstance::listenAgain);
        return;
    }
}

void LocalSocketSingleInstance::acceptAgain() {
    if (!notifier_)
        return;
    notifier_->setEnabled(true);
    accept();
    if (notifier_->isEnabled()) {
        retryDelay_ = 0ms;
        SystemLog::write(QStringLiteral("Sign-in callback relay takes connections again"));
    }
}

void LocalSocketSingleInstance::accept() {
    for (;;) {
        const int descriptor = ::accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (descriptor < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno == EAGAIN)
                return;
            // Out of descriptors, say. The connection stays queued, and the socket would wake this at once
            // again: it waits, and the name stays this instance's (busy, a start waits or gives up).
            const int error = errno;
            notifier_->setEnabled(false);
            if (retryDelay_ == 0ms)
                SystemLog::write(QStringLiteral("Sign-in callback relay cannot take connections (") +
                                 QString::fromLocal8Bit(std::strerror(error)) +
                                 QStringLiteral("); it tries again shortly"));
            retryLater(&LocalSocketSingleInstance::acceptAgain);
            return;
        }
        auto* socket = new QLocalSocket(&connections_);
        if (!socket->setSocketDescriptor(descriptor)) {
            ::close(descriptor);
            delete socket;
            continue;
        }
        QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsSameUser(descriptor)) {
            SystemLog::write(QStringLiteral("Sign-in callback relay refused a connection from another user"));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        held_.removeIf([](const QPointer<QLocalSocket>& held) { return held.isNull(); });
        if (held_.isEmpty())
            droppingHeld_ = false;
        while (held_.size() >= maxHeldConnections) {
            if (!droppingHeld_) {
                SystemLog::write(QStringLiteral("Sign-in callback relay: more than %1 connections wait for "
                                                "their message; the oldest are dropped")
                                     .arg(maxHeldConnections));
                droppingHeld_ = true;
            }
            if (QLocalSocket* oldest = held_.takeFirst()) {
                oldest->abort();
                oldest->deleteLater();
            }
        }
        held_.append(socket);
        // A client that never finishes its line is dropped.
        QTimer::singleShot(5000, socket, [socket] { socket->abort(); });
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket, buffer] {
            *buffer += socket->readAll();
            const qsizetype end = buffer->indexOf('\n');
            if (end < 0 ? buffer->size() >= maxMessage : end >= maxMessage) {
                SystemLog::write(
                    QStringLiteral("Sign-in callback relay dropped a message longer than %1 bytes")
                        .arg(maxMessage));
                socket->abort();
                return;
            }
            if (end < 0)
                return;
            const QByteArray line = buffer->left(end);
            buffer->clear();
            std::optional<QUrl> callback;
            if (line != plainStart) {
                callback = QUrl::fromEncoded(line, QUrl::StrictMode);
                if (!hasScheme(*callback, scheme_)) {
                    SystemLog::write(QStringLiteral(
                        "Sign-in callback relay received something that is not a callback URL"));
                    socket->write("NO\n");
                    socket->disconnectFromServer();
                    return;
                }
            }
            socket->write("OK\n");
            socket->flush();
            socket->disconnectFromServer();
            if (onStart_)
                onStart_(callback);
        });
    }
}
