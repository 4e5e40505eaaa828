#include "Platform/linux/LocalSocketSingleInstance.h"

#include "Platform/OwnFolder.h"
#include "Platform/SystemLog.h"

#include <QDir>
#include <QLocalSocket>
#include <QTimer>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr qint64 maxMessage = 16 * 1024;
// What a start without a callback URL sends: it is no URL, so no callback can be mistaken for it.
constexpr QByteArrayView plainStart = "start";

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

} // namespace

LocalSocketSingleInstance::LocalSocketSingleInstance(QString scheme, QString serverName, int timeoutMs)
    : scheme_(std::move(scheme)), serverName_(std::move(serverName)), timeoutMs_(timeoutMs) {
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    QObject::connect(&server_, &QLocalServer::newConnection, &server_, [this] { accept(); });
}

LocalSocketSingleInstance::~LocalSocketSingleInstance() {
    server_.close();
}

QString LocalSocketSingleInstance::defaultServerName() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(runtime).exists())
        return QDir(runtime).filePath(QStringLiteral("com.orvo.quillsong.callback"));
    const QString folder =
        QDir(QDir::tempPath()).filePath(QStringLiteral("com.orvo.quillsong-%1").arg(getuid()));
    if (!OwnFolder::ensure(folder, true)) {
        SystemLog::write(QStringLiteral("Sign-in callback relay not available: %1 is not a folder private to "
                                        "this user")
                             .arg(folder));
        return {};
    }
    return QDir(folder).filePath(QStringLiteral("com.orvo.quillsong.callback"));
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
    // Qt creates an owner-only socket elsewhere and renames it into place, which would silently take the name
    // from a running instance: ask first whether one answers.
    {
        QLocalSocket probe;
        probe.connectToServer(serverName_);
        if (probe.waitForConnected(500)) {
            if (peerIsSameUser(probe))
                return Listen::AlreadyRunning;
            SystemLog::write(
                QStringLiteral(
                    "Sign-in callback relay could not listen: the socket %1 belongs to another user")
                    .arg(serverName_));
            return Listen::Failed;
        }
    }
    if (server_.listen(serverName_))
        return Listen::Listening;
    if (server_.serverError() == QAbstractSocket::AddressInUseError) {
        // Left behind by an instance that did not shut down cleanly.
        QLocalServer::removeServer(serverName_);
        if (server_.listen(serverName_))
            return Listen::Listening;
    }
    SystemLog::write(
        QStringLiteral("Sign-in callback relay could not listen: %1").arg(server_.errorString()));
    return Listen::Failed;
}

void LocalSocketSingleInstance::accept() {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsSameUser(*socket)) {
            SystemLog::write(QStringLiteral("Sign-in callback relay refused a connection from another user"));
            socket->abort();
            socket->deleteLater();
            continue;
        }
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
