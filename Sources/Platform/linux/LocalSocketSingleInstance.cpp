#include "Platform/linux/LocalSocketSingleInstance.h"

#include "Platform/OwnFolder.h"
#include "Platform/SystemLog.h"

#include <QChildEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QRegularExpression>
#include <algorithm>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

constexpr qint64 maxMessage = 16 * 1024;
// What a start without a callback URL sends: it is no URL, so no callback can be mistaken for it.
constexpr QByteArrayView plainStart = "start";
const QString socketFileName = QStringLiteral("com.orvo.quillsong.callback");
constexpr std::chrono::milliseconds longestRelistenDelay = 30s;

bool peerIsSameUser(const QLocalSocket& socket) {
    struct ucred credentials {};
    socklen_t length = sizeof credentials;
    if (getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    return credentials.uid == getuid();
}

bool hasScheme(const QUrl& url, const QString& scheme) {
    return url.isValid() && !scheme.isEmpty() && url.scheme().compare(scheme, Qt::CaseInsensitive) == 0;
}

// A local socket's address holds at most 107 bytes of path.
bool fitsASocketAddress(const QString& path) {
    return QFile::encodeName(path).size() < qsizetype(sizeof(sockaddr_un::sun_path));
}

// Qt's error text names its own functions ("QLocalServer::listen: Name error"); the log says it in words.
QString whyServerFailed(const QLocalServer& server) {
    switch (server.serverError()) {
    case QAbstractSocket::SocketAccessError:
        return QStringLiteral("permission denied");
    case QAbstractSocket::AddressInUseError:
        return QStringLiteral("the name is in use");
    case QAbstractSocket::HostNotFoundError:
        return QStringLiteral("a folder on its path is missing, or the path is not usable");
    default:
        break;
    }
    // Any other failure comes as "<function>: Unknown error <errno>" (running out of file descriptors, say).
    static const QRegularExpression unknown(QStringLiteral("Unknown error (\\d+)$"));
    if (const QRegularExpressionMatch match = unknown.match(server.errorString()); match.hasMatch())
        return QString::fromLocal8Bit(std::strerror(match.captured(1).toInt()));
    return server.errorString().section(QStringLiteral(": "), -1);
}

} // namespace

// Qt closes the server when accepting a connection fails (the process is out of file descriptors), removes
// its socket file and says nothing. What shows it is that the server's socket notifier, its child, goes.
class LocalSocketSingleInstance::Server final : public QLocalServer {
public:
    std::function<void()> onChildRemoved;

protected:
    void childEvent(QChildEvent* event) override {
        QLocalServer::childEvent(event);
        if (event->removed() && onChildRemoved)
            onChildRemoved();
    }
};

LocalSocketSingleInstance::LocalSocketSingleInstance(QString scheme, QString serverName, int timeoutMs)
    : scheme_(std::move(scheme)), serverName_(std::move(serverName)), timeoutMs_(timeoutMs),
      server_(std::make_unique<Server>()) {
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(), [this] { accept(); });
    server_->onChildRemoved = [this] { checkStillListening(); };
    relisten_.setSingleShot(true);
    QObject::connect(&relisten_, &QTimer::timeout, server_.get(), [this] { listenAgain(); });
}

LocalSocketSingleInstance::~LocalSocketSingleInstance() {
    keepListening_ = false;
    relisten_.stop();
    server_->onChildRemoved = nullptr;
    server_->close();
}

bool LocalSocketSingleInstance::isListening() const {
    return server_->isListening();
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

    // The session's own folder, private to the user by the standard. A relative one would land wherever the
    // program runs, and a missing one is not the session's.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && QFileInfo(runtime).isDir()) {
        if (const QString path = socketIn(runtime); !path.isEmpty())
            return path;
    }
    // A folder in the home, where no other account can take the name first. It may be open to others for
    // reading (the user's umask): the socket itself is owner-only, and both ends check each other.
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
    QLocalSocket socket;
    socket.connectToServer(serverName_);
    if (!socket.waitForConnected(timeoutMs_))
        return false;
    // Someone else's socket in a shared directory must not receive the nonce.
    if (!peerIsSameUser(socket)) {
        SystemLog::write(
            QStringLiteral("Sign-in callback not forwarded: the listening socket belongs to another user"));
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
    const Listen result = tryListen(why);
    keepListening_ = result == Listen::Listening;
    if (result == Listen::Failed)
        SystemLog::write(
            QStringLiteral("Quillsong cannot receive later starts: ") + why +
            QStringLiteral(". Starting it again runs a second copy, and a sign-in in the browser "
                           "cannot return to this one"));
    return result;
}

SingleInstance::Listen LocalSocketSingleInstance::tryListen(QString& why) {
    if (serverName_.isEmpty()) {
        why = QStringLiteral("there is no folder of this user's own for its socket");
        return Listen::Failed;
    }
    // Qt creates an owner-only socket elsewhere and renames it into place, which would silently take the name
    // from a running instance: ask first whether one answers.
    {
        QLocalSocket probe;
        probe.connectToServer(serverName_);
        if (probe.waitForConnected(500)) {
            if (peerIsSameUser(probe))
                return Listen::AlreadyRunning;
            why = QStringLiteral("its socket %1 belongs to another user").arg(serverName_);
            return Listen::Failed;
        }
    }
    if (server_->listen(serverName_))
        return Listen::Listening;
    if (server_->serverError() == QAbstractSocket::AddressInUseError) {
        // Left behind by an instance that did not shut down cleanly.
        QLocalServer::removeServer(serverName_);
        if (server_->listen(serverName_))
            return Listen::Listening;
    }
    why = QStringLiteral("its socket %1 cannot be made (%2)").arg(serverName_, whyServerFailed(*server_));
    return Listen::Failed;
}

void LocalSocketSingleInstance::checkStillListening() {
    if (!keepListening_ || server_->isListening() || relisten_.isActive())
        return;
    SystemLog::write(QStringLiteral("Sign-in callback relay stopped listening (") +
                     whyServerFailed(*server_) + QStringLiteral("); it listens again as soon as it can"));
    relistenDelay_ = 0ms;
    relisten_.start(relistenDelay_);
}

void LocalSocketSingleInstance::listenAgain() {
    if (!keepListening_)
        return;
    QString why;
    switch (tryListen(why)) {
    case Listen::Listening:
        SystemLog::write(QStringLiteral("Sign-in callback relay is listening again"));
        return;
    case Listen::AlreadyRunning:
        // A start came while the socket was gone and became a copy of its own; later starts go to it.
        keepListening_ = false;
        SystemLog::write(QStringLiteral("Sign-in callback relay: another copy of Quillsong took over later "
                                        "starts while this one could not listen"));
        return;
    case Listen::Failed:
        relistenDelay_ = std::clamp(relistenDelay_ * 2, std::chrono::milliseconds(500), longestRelistenDelay);
        relisten_.start(relistenDelay_);
        return;
    }
}

void LocalSocketSingleInstance::accept() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsSameUser(*socket)) {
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
