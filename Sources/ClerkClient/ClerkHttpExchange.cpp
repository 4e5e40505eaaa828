/*
 * Sends one HTTP/1.1 request over a fresh TCP or TLS socket and parses the answer as it arrives.
 * start builds the request text and writes it once the socket is connected or encrypted.
 * onReadyRead moves at most readBufferBytes at a time into pending_ and runs parse, a state
 * machine over stage_: Head, then a plain body, a body read until the close, or chunk size, data,
 * end and trailer lines. remaining_ counts what is left of the announced length or the current
 * chunk, and takeBody keeps maxBodyBytes_. Every path ends in finish, which runs once, drops the
 * socket and resumes a coroutine waiting on done() from the event loop.
 */
#include "ClerkClient/ClerkHttpExchange.h"

#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>

namespace {

// A head or a chunk-size line longer than this is not an answer of the service.
constexpr qsizetype maxHeadBytes = 64 * 1024;
constexpr qsizetype maxLineBytes = 1024;

// Builds the failure text with the reason filled in, e.g. "an answer that could not be read (a bad
// chunk size)".
QString unreadable(const char* what) {
    return QStringLiteral("an answer that could not be read (%1)").arg(QLatin1String(what));
}

} // namespace

bool ClerkHttpExchange::Answer::hasHeader(QByteArrayView name) const {
    return std::any_of(headers.begin(), headers.end(), [&](const auto& header) {
        return header.first.compare(name, Qt::CaseInsensitive) == 0;
    });
}

// An empty result cannot tell a missing header from an empty one; hasHeader can.
QByteArray ClerkHttpExchange::Answer::header(QByteArrayView name) const {
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

ClerkHttpExchange::ClerkHttpExchange(QByteArray method, QUrl url, Headers headers, QByteArray body,
                                     qint64 maxBodyBytes, QObject* parent)
    : QObject(parent), method_(std::move(method)), url_(std::move(url)), requestHeaders_(std::move(headers)),
      requestBody_(std::move(body)), maxBodyBytes_(maxBodyBytes) {}

// Disconnecting first keeps the signals that abort raises from calling back into an object being
// destroyed.
ClerkHttpExchange::~ClerkHttpExchange() {
    if (socket_) {
        socket_->disconnect(this);
        socket_->abort();
    }
}

void ClerkHttpExchange::start() {
    // Only the "https" scheme selects TLS; every other scheme is sent as plain TCP.
    const bool tls = url_.scheme() == QLatin1String("https");
    socket_ = tls ? new QSslSocket(this) : new QTcpSocket(this);
    // The kernel holds the rest: a server cannot make this process read more than this ahead of the parser.
    socket_->setReadBufferSize(readBufferBytes);
    connect(socket_, &QTcpSocket::readyRead, this, &ClerkHttpExchange::onReadyRead);
    connect(socket_, &QTcpSocket::disconnected, this, &ClerkHttpExchange::onDisconnected);
    // The socket is captured so that errorString comes from the socket that raised the error.
    connect(socket_, &QAbstractSocket::errorOccurred, this,
            [this, socket = socket_](QAbstractSocket::SocketError error) {
                // A remote close is left to onDisconnected, which decides whether it ended a
                // complete answer.
                if (error != QAbstractSocket::RemoteHostClosedError) // the close is handled as such
                    finish(socket->errorString());
            });

    QByteArray target = url_.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (url_.hasQuery())
        target += '?' + url_.query(QUrl::FullyEncoded).toLatin1();
    QByteArray host = url_.host(QUrl::FullyEncoded).toLatin1();
    // A colon in the host can only be an IPv6 literal, which the Host header needs in brackets:
    // ::1 on port 8080 becomes "[::1]:8080".
    if (host.contains(':'))
        host = '[' + host + ']'; // an IPv6 address
    if (url_.port() != -1)
        host += ':' + QByteArray::number(url_.port());
    QByteArray request = method_ + ' ' + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
    for (const auto& [name, value] : requestHeaders_) {
        if (name.contains('\r') || name.contains('\n') || value.contains('\r') || value.contains('\n'))
            continue; // a line break would end the header and start another of someone else's making
        request += name + ": " + value + "\r\n";
    }
    // POST, PUT and PATCH always announce a length, "Content-Length: 0" when the body is empty.
    if (!requestBody_.isEmpty() || method_ == "POST" || method_ == "PUT" || method_ == "PATCH")
        request += "Content-Length: " + QByteArray::number(requestBody_.size()) + "\r\n";
    // Asking for a close lets an answer without a length end with the connection.
    request += "Connection: close\r\n\r\n" + requestBody_;

    // The request is written only once the socket is connected, or for TLS once the handshake has
    // finished.
    const auto send = [this, request] { socket_->write(request); };
    const quint16 port = quint16(url_.port(tls ? 443 : 80));
    if (tls) {
        auto* ssl = static_cast<QSslSocket*>(socket_);
        connect(ssl, &QSslSocket::encrypted, this, send);
        ssl->connectToHostEncrypted(url_.host(), port);
    } else {
        connect(socket_, &QTcpSocket::connected, this, send);
        socket_->connectToHost(url_.host(), port);
    }
}

// Does nothing when the exchange has already finished.
void ClerkHttpExchange::abort(const QString& why) {
    finish(why);
}

void ClerkHttpExchange::onReadyRead() {
    // Reads a buffer's worth at a time and parses it before reading on.
    while (!finished_ && socket_->bytesAvailable() > 0) {
        // bytesAvailable never exceeds the read buffer size, so this peak stays at or below
        // readBufferBytes.
        answer_.mostReadAhead = std::max(answer_.mostReadAhead, socket_->bytesAvailable());
        pending_.append(socket_->read(readBufferBytes));
        // False means the exchange has finished and socket_ is already null.
        if (!parse())
            return;
    }
}

void ClerkHttpExchange::onDisconnected() {
    if (finished_)
        return;
    onReadyRead(); // what arrived before the close
    if (finished_)
        return;
    // Only a body without framing may end at the close; in every other stage the answer was cut
    // short.
    if (stage_ == Stage::Body && untilClose_)
        finish(std::nullopt); // the close ends an answer that announced no length
    else
        finish(QStringLiteral("the connection closed before the answer was complete"));
}

// With "\r\n" and most 1024, 1025 buffered bytes and no delimiter fail; a delimiter at index 10
// returns 10 bytes and removes 12.
std::optional<QByteArray> ClerkHttpExchange::takeUntil(QByteArrayView delimiter, qsizetype most,
                                                       const char* tooLong) {
    // Too long whether or not its end has arrived in the same read.
    const qsizetype end = pending_.indexOf(delimiter);
    if (end < 0 ? pending_.size() > most : end > most) {
        finish(unreadable(tooLong));
        return std::nullopt;
    }
    // Under the limit with no delimiter yet: wait for more bytes.
    if (end < 0)
        return std::nullopt;
    QByteArray taken = pending_.left(end);
    pending_.remove(0, end + delimiter.size());
    return taken;
}

// Each case consumes what it can, then breaks to run the switch again on the new stage; true means
// more bytes are needed, false that the exchange has finished.
bool ClerkHttpExchange::parse() {
    while (!finished_) {
        switch (stage_) {
        case Stage::Head: {
            const std::optional<QByteArray> head = takeUntil("\r\n\r\n", maxHeadBytes, "headers too long");
            // No head means either still waiting (true) or too long and finished (false).
            if (!head)
                return !finished_;
            if (!parseHead(*head))
                return false;
            break;
        }
        case Stage::Body: {
            if (pending_.isEmpty())
                return true;
            // A known length takes only what belongs to the body: remaining 100 and 250 buffered
            // takes 100, and the rest is dropped by finish.
            const qsizetype take =
                remaining_ ? qsizetype(std::min<qint64>(*remaining_, pending_.size())) : pending_.size();
            if (!takeBody(QByteArrayView(pending_).first(take)))
                return false;
            pending_.remove(0, take);
            if (remaining_ && (*remaining_ -= take) == 0) {
                finish(std::nullopt);
                return false;
            }
            break;
        }
        case Stage::ChunkSize:
        case Stage::Trailers: {
            std::optional<QByteArray> taken = takeUntil("\r\n", maxLineBytes, "a line too long");
            if (!taken)
                return !finished_;
            QByteArray line = std::move(*taken);
            // Trailer lines are read and thrown away; the empty line ends the answer.
            if (stage_ == Stage::Trailers) {
                if (line.isEmpty()) {
                    finish(std::nullopt);
                    return false;
                }
                break;
            }
            // Chunk extensions after ';' are ignored.
            if (const qsizetype extension = line.indexOf(';'); extension >= 0)
                line.truncate(extension);
            bool ok = false;
            // Chunk sizes are hex: "1a" is 26 bytes.
            const qint64 size = line.trimmed().toLongLong(&ok, 16);
            if (!ok || size < 0) {
                finish(unreadable("a bad chunk size"));
                return false;
            }
            // With a limit of 1000 and 900 bytes kept, a chunk of 200 exceeds the 100 still
            // allowed.
            if (size > maxBodyBytes_ - answer_.body.size()) { // written so that no sum can overflow
                // Announced by the chunk: no need to read it to know.
                answer_.oversized = true;
                answer_.body.clear();
                finish(std::nullopt);
                return false;
            }
            remaining_ = size;
            // A chunk of size 0 is the last one; only trailers follow.
            stage_ = size == 0 ? Stage::Trailers : Stage::ChunkData;
            break;
        }
        case Stage::ChunkData: {
            if (pending_.isEmpty())
                return true;
            const qsizetype take = qsizetype(std::min<qint64>(*remaining_, pending_.size()));
            if (!takeBody(QByteArrayView(pending_).first(take)))
                return false;
            pending_.remove(0, take);
            if ((*remaining_ -= take) == 0)
                stage_ = Stage::ChunkEnd;
            break;
        }
        // The two bytes after a chunk's data must be CRLF; waits until both are buffered.
        case Stage::ChunkEnd:
            if (pending_.size() < 2)
                return true;
            if (!pending_.startsWith("\r\n")) {
                finish(unreadable("a chunk without its line end"));
                return false;
            }
            pending_.remove(0, 2);
            stage_ = Stage::ChunkSize;
            break;
        case Stage::Done:
            return false;
        }
    }
    return false;
}

bool ClerkHttpExchange::parseHead(const QByteArray& head) {
    const QList<QByteArray> lines = head.split('\n');
    // "HTTP/1.1 200 OK" splits into "HTTP/1.1", "200" and "OK".
    const QList<QByteArray> statusLine = lines.value(0).trimmed().split(' ');
    bool ok = false;
    const int status = statusLine.value(1).toInt(&ok);
    if (!statusLine.value(0).startsWith("HTTP/1.") || !ok || status < 100 || status > 999) {
        finish(unreadable("no HTTP status line"));
        return false;
    }
    // The stage stays Head, so the next head is parsed as the real answer and these headers are
    // not kept.
    if (status < 200)
        return true; // an interim answer (100 Continue): the real one follows
    answer_.status = status;
    // Lines were split on '\n', so trimming drops the '\r'; lines without a name before a colon
    // are skipped.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            answer_.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    const QByteArray encoding = answer_.header("Transfer-Encoding").toLower();
    const QByteArray length = answer_.header("Content-Length");
    // Chunked framing wins over Content-Length; endsWith looks at the last coding listed, as in
    // "gzip, chunked".
    if (encoding.endsWith("chunked")) {
        stage_ = Stage::ChunkSize;
        return true;
    }
    if (!length.isEmpty()) {
        const qint64 announced = length.toLongLong(&ok);
        if (!ok || announced < 0) {
            finish(unreadable("a bad Content-Length"));
            return false;
        }
        if (announced > maxBodyBytes_) {
            // Dropped at its headers: not a byte of the body is read.
            answer_.oversized = true;
            answer_.announcedTooLong = announced;
            finish(std::nullopt);
            return false;
        }
        if (announced == 0) {
            finish(std::nullopt);
            return false;
        }
        remaining_ = announced;
        stage_ = Stage::Body;
        return true;
    }
    // With neither framing, 204, 304 and HEAD answers have no body; any other answer is read until
    // the close.
    if (status == 204 || status == 304 || method_ == "HEAD") {
        finish(std::nullopt);
        return false;
    }
    untilClose_ = true;
    stage_ = Stage::Body;
    return true;
}

// With a limit of 1000 and 990 bytes kept, 20 more bytes mark the answer oversized and drop the
// body.
bool ClerkHttpExchange::takeBody(QByteArrayView bytes) {
    if (answer_.body.size() + bytes.size() > maxBodyBytes_) {
        answer_.oversized = true;
        answer_.body.clear();
        finish(std::nullopt);
        return false;
    }
    answer_.body.append(bytes);
    return true;
}

// Runs at most once; later calls return at once.
void ClerkHttpExchange::finish(std::optional<QString> failure) {
    if (finished_)
        return;
    finished_ = true;
    stage_ = Stage::Done;
    pending_.clear();
    if (failure) {
        answer_.transportFailed = true;
        answer_.error = *failure;
    }
    if (socket_) {
        // Hung up at once: one connection per request, and nothing more of this answer is wanted.
        socket_->disconnect(this);
        socket_->abort();
        // deleteLater, since finish may be running inside one of this socket's own signals.
        socket_->deleteLater();
        socket_ = nullptr;
    }
    // std::exchange clears waiter_ so the coroutine resumes at most once, and the zero timer
    // resumes it from the event loop rather than inside a socket signal or the caller of abort.
    if (auto waiter = std::exchange(waiter_, {}))
        QTimer::singleShot(0, [waiter] { waiter.resume(); });
}
