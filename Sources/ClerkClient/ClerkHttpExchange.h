#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>
#include <coroutine>
#include <optional>

class QTcpSocket;

// One HTTP/1.1 request on a connection of its own (closed after the answer), its answer read under a size
// limit whatever the framing: announced length, chunked, or up to the close. Everything runs on the thread
// that made it. The socket holds at most a small buffer of unread bytes, so the kernel's window, not this
// process, holds back a server that sends faster than the answer is read; once the body passes the limit the
// exchange stops reading and hangs up. (Qt's own HTTP client reads on a thread of its own and drains a
// chunked answer as fast as it comes, past any limit set on the reply.)
//
// https verifies the server's certificate against the system's authorities; plain http is the caller's
// choice (the service client allows it to loopback addresses only). No proxy, no compression, no redirects
// followed.
class ClerkHttpExchange final : public QObject {
    Q_OBJECT
public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;
    struct Answer {
        bool transportFailed =
            false;     // no complete answer: the connection failed, closed early or was aborted
        QString error; // why, for a log line
        int status = 0;
        Headers headers;
        QByteArray body;
        bool oversized = false;                 // the body passed the limit; nothing of it is kept
        std::optional<qint64> announcedTooLong; // the Content-Length, when that alone was past the limit
        qint64 mostReadAhead = 0; // the most bytes the socket had read from the network ahead of the parser
        bool hasHeader(QByteArrayView name) const;
        QByteArray header(QByteArrayView name) const; // the first with that name, any case; empty if none
    };

    ClerkHttpExchange(QByteArray method, QUrl url, Headers headers, QByteArray body, qint64 maxBodyBytes,
                      QObject* parent = nullptr);
    ~ClerkHttpExchange() override;

    // Connects and sends; the answer arrives later (finished()).
    void start();
    // Ends the exchange now as failed (a deadline passed); nothing more is read.
    void abort(const QString& why);
    bool isFinished() const { return finished_; }
    const Answer& answer() const { return answer_; }

    // co_await exchange.done(): resumes from the event loop once the exchange has finished.
    struct Awaiter {
        ClerkHttpExchange* exchange;
        bool await_ready() const noexcept { return exchange->finished_; }
        void await_suspend(std::coroutine_handle<> handle) { exchange->waiter_ = handle; }
        void await_resume() const noexcept {}
    };
    Awaiter done() { return Awaiter{this}; }

    // The socket's read buffer: how far this process reads ahead of the parser.
    static constexpr qint64 readBufferBytes = 64 * 1024;

private:
    enum class Stage { Head, Body, ChunkSize, ChunkData, ChunkEnd, Trailers, Done };

    void onReadyRead();
    void onDisconnected();
    // Takes what stands before the next delimiter off the buffered bytes; nothing while the delimiter has not
    // arrived, and the exchange fails once more than most bytes wait without one.
    std::optional<QByteArray> takeUntil(QByteArrayView delimiter, qsizetype most, const char* tooLong);
    // Parses what is buffered; false once the exchange has finished.
    bool parse();
    bool parseHead(const QByteArray& head);
    bool takeBody(QByteArrayView bytes);
    void finish(std::optional<QString> failure);

    QByteArray method_;
    QUrl url_;
    Headers requestHeaders_;
    QByteArray requestBody_;
    qint64 maxBodyBytes_;
    QTcpSocket* socket_ = nullptr;
    QByteArray pending_; // read from the socket, not yet parsed (bounded: a head or a chunk line at most)
    Stage stage_ = Stage::Head;
    std::optional<qint64> remaining_; // of the body (announced length) or of the current chunk
    bool untilClose_ = false;
    bool finished_ = false;
    Answer answer_;
    std::coroutine_handle<> waiter_;
};
