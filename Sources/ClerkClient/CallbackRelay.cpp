/*
 * Carries a sign-in callback URL from a second launch of the program to the instance already
 * running, over a local socket. The running instance calls listen(), which gives up if another
 * server already answers on the name. accept() then reads one newline-terminated URL per
 * connection, answers OK or NO, and emits callbackReceived only for URLs with the expected scheme.
 * A second launch uses callbackFromArguments to pick such a URL out of its arguments and forward()
 * to send it and wait for the OK. Both ends check with SO_PEERCRED that the other side runs as the
 * same user.
 */
#include "ClerkClient/CallbackRelay.h"

#include "Platform/SystemLog.h"

#include <QDir>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Upper bound on bytes buffered for one connection before a newline arrives. A client that sends
// more is aborted.
constexpr qint64 maxMessage = 16 * 1024;

// Asks the kernel for the connected peer's credentials and compares its uid with this process's. A
// failing getsockopt counts as a different user.
bool peerIsSameUser(const QLocalSocket& socket) {
    struct ucred credentials {};
    socklen_t length = sizeof credentials;
    if (getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    return credentials.uid == getuid();
}

// The scheme comparison ignores case. An empty wanted scheme matches nothing, so a relay given no
// scheme accepts no URL.
bool hasScheme(const QUrl& url, const QString& scheme) {
    return url.isValid() && !scheme.isEmpty() && url.scheme().compare(scheme, Qt::CaseInsensitive) == 0;
}

} // namespace

CallbackRelay::CallbackRelay(QString scheme, QString serverName, QObject* parent)
    : QObject(parent), scheme_(std::move(scheme)), serverName_(std::move(serverName)) {
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, &CallbackRelay::accept);
}

CallbackRelay::~CallbackRelay() {
    server_.close();
}

// Prefers the per-user runtime directory. Otherwise it uses the shared temp directory, with the
// uid in the name to keep users apart.
QString CallbackRelay::defaultServerName() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(runtime).exists())
        return QDir(runtime).filePath(QStringLiteral("com.orvo.quillsong.callback"));
    return QDir(QDir::tempPath()).filePath(QStringLiteral("com.orvo.quillsong.callback-%1").arg(getuid()));
}

std::optional<QUrl> CallbackRelay::callbackFromArguments(const QStringList& arguments,
                                                         const QString& scheme) {
    // Starts at 1 to skip the program path. StrictMode rejects malformed arguments, and the first
    // matching one wins.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QUrl url(arguments[i], QUrl::StrictMode);
        if (hasScheme(url, scheme))
            return url;
    }
    return std::nullopt;
}

bool CallbackRelay::forward(const QUrl& url, const QString& serverName, int timeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(serverName);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    // Someone else's socket in a shared directory must not receive the nonce.
    if (!peerIsSameUser(socket)) {
        SystemLog::write(
            QStringLiteral("Sign-in callback not forwarded: the listening socket belongs to another user"));
        return false;
    }
    socket.write(url.toEncoded() + '\n');
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    QByteArray answer;
    // Reads until a newline arrives or a wait times out. Only a reply starting with OK and a
    // newline counts as delivered, so NO, silence or a closed socket all return false.
    while (!answer.contains('\n') && socket.waitForReadyRead(timeoutMs))
        answer += socket.readAll();
    return answer.startsWith("OK\n");
}

bool CallbackRelay::listen() {
    // Qt creates an owner-only socket elsewhere and renames it into place, which would silently take the name
    // from a running instance: ask first whether one answers.
    {
        QLocalSocket probe;
        probe.connectToServer(serverName_);
        // An answer within 0.5 s means another server already holds the name, so this one does not
        // listen.
        if (probe.waitForConnected(500))
            return false;
    }
    if (server_.listen(serverName_))
        return true;
    if (server_.serverError() == QAbstractSocket::AddressInUseError) {
        // Left behind by an instance that did not shut down cleanly.
        QLocalServer::removeServer(serverName_);
        if (server_.listen(serverName_))
            return true;
    }
    SystemLog::write(
        QStringLiteral("Sign-in callback relay could not listen: %1").arg(server_.errorString()));
    return false;
}

void CallbackRelay::accept() {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsSameUser(*socket)) {
            SystemLog::write(QStringLiteral("Sign-in callback relay refused a connection from another user"));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // A client that never finishes its line is dropped.
        QTimer::singleShot(5000, socket, [socket] { socket->abort(); });
        // Shared so the per-connection buffer lives as long as the readyRead handler that captures
        // it.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, buffer] {
            *buffer += socket->readAll();
            if (buffer->size() > maxMessage) {
                socket->abort();
                return;
            }
            const qsizetype end = buffer->indexOf('\n');
            if (end < 0)
                return;
            // Only the first line is used. Bytes after the newline are dropped when the buffer is
            // cleared.
            const QUrl url = QUrl::fromEncoded(buffer->left(end), QUrl::StrictMode);
            buffer->clear();
            if (!hasScheme(url, scheme_)) {
                SystemLog::write(
                    QStringLiteral("Sign-in callback relay received something that is not a callback URL"));
                socket->write("NO\n");
                socket->disconnectFromServer();
                return;
            }
            // The reply is flushed before disconnecting so the forwarding side reads OK. The URL
            // is emitted only after that answer is queued.
            socket->write("OK\n");
            socket->flush();
            socket->disconnectFromServer();
            emit callbackReceived(url);
        });
    }
}
