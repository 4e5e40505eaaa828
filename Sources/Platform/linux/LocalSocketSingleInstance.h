#pragma once

#include "Platform/SingleInstance.h"

#include <QList>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>

class QLocalSocket;

// SingleInstance over a per-user local socket.
//
// The socket lives in a folder that no other user can take first (see defaultServerName); it is created
// owner-only, and both ends check (SO_PEERCRED) that the other end runs as the same user. Only URLs of the
// given scheme are passed on, at most 16 KB; the URL is never logged. The listening side holds at most
// maxHeldConnections connections at once, and listens again when the system closes its socket.
class LocalSocketSingleInstance final : public SingleInstance {
public:
    LocalSocketSingleInstance(QString scheme, QString serverName, int timeoutMs = 3000);
    ~LocalSocketSingleInstance() override;

    bool forward(const std::optional<QUrl>& callback) override;
    // A socket left behind by an instance that died is replaced; one that answers belongs to a running
    // instance (AlreadyRunning), or, when another user's process holds it, to no instance of ours (Failed).
    Listen listen(StartHandler onStart) override;
    bool isListening() const;

    // The per-user socket path, in the first of these places that can hold it: $XDG_RUNTIME_DIR, when it is
    // an absolute path to a folder that exists; homeFolder() (asked only then), a folder in the user's home
    // that is made when missing; a folder of the temporary directory that the program makes owner-only.
    // Each place passed over is logged with the reason; empty when none can hold it.
    static QString defaultServerName(const std::function<QString()>& homeFolder);

    // Connections that may wait for their message at once. Each costs a file descriptor, and Qt closes the
    // server when accepting one fails; past the bound the oldest goes (a real start writes its message at
    // once, so it is never the oldest for long).
    static constexpr int maxHeldConnections = 64;

private:
    class Server;

    // listen() without a log line; why says what failed.
    Listen tryListen(QString& why);
    void accept();
    void checkStillListening();
    void listenAgain();

    QString scheme_;
    QString serverName_;
    int timeoutMs_;
    StartHandler onStart_;
    std::unique_ptr<Server> server_;
    QList<QPointer<QLocalSocket>> held_;
    bool droppingHeld_ = false;
    // Listening succeeded and has not been given up: a server the system closed is opened again.
    bool keepListening_ = false;
    QTimer relisten_;
    std::chrono::milliseconds relistenDelay_{0};
};
