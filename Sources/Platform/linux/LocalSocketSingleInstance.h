#pragma once

#include "Platform/Scheduler.h"
#include "Platform/SingleInstance.h"

#include <QFileSystemWatcher>
#include <QList>
#include <QPointer>
#include <chrono>
#include <functional>
#include <memory>
#include <sys/types.h>

class QLocalSocket;
class QSocketNotifier;

// SingleInstance over a per-user local socket.
//
// The socket lives in a folder that no other user can take first or write in (see defaultServerName); it is
// created owner-only, and both ends check (SO_PEERCRED) that the other end runs as the same user. Only URLs
// of the given scheme are passed on, at most 16 KB; the URL is never logged. The name is cleared only when a
// connect to it is refused (nobody listens there); a running instance that is slow to accept keeps it. The
// listening side holds at most maxHeldConnections connections at once, and listens again when its socket file
// is deleted or replaced. Retries are paced on the scheduler (a Qt one of its own when none is given).
class LocalSocketSingleInstance final : public SingleInstance {
public:
    LocalSocketSingleInstance(QString scheme, QString serverName, int timeoutMs = 3000,
                              Scheduler* scheduler = nullptr);
    ~LocalSocketSingleInstance() override;

    // Waits up to the timeout for a running instance that is slow to accept.
    bool forward(const std::optional<QUrl>& callback) override;
    // A socket left behind by an instance that died is replaced; one that answers, or that is there but slow
    // to accept, belongs to a running instance (AlreadyRunning), or, when another user's process holds it, to
    // no instance of ours (Failed).
    Listen listen(StartHandler onStart) override;
    bool isListening() const;

    // The per-user socket path, in the first of these places that can hold it: the session's runtime folder
    // (OwnFolder::runtime); homeFolder() (asked only then), a folder in the user's home that is made when
    // missing; a folder of the temporary directory that the program makes owner-only. Each place passed over
    // is logged with the reason; empty when none can hold it.
    static QString defaultServerName(const std::function<QString()>& homeFolder);

    // Connections that may wait for their message at once. Each costs a file descriptor; past the bound the
    // oldest goes (a real start writes its message at once, so it is never the oldest for long).
    static constexpr int maxHeldConnections = 64;
    // How long a check for a running instance waits while that instance is slow to accept.
    static constexpr std::chrono::milliseconds probeWait{500};
    // The first pause before trying again to listen or to accept, doubled after each failure up to the last.
    static constexpr std::chrono::milliseconds firstRetryDelay{500};
    static constexpr std::chrono::milliseconds longestRetryDelay{30000};

private:
    // listen() without a log line; why says what failed. wait: how long to wait for an instance that is slow
    // to accept.
    Listen tryListen(std::chrono::milliseconds wait, QString& why);
    void accept();
    // What stands at the socket's name now: the file this instance made, nothing, or something else.
    enum class SocketFile { Ours, Gone, Replaced };
    SocketFile socketFileAtName() const;
    void checkSocketFile();
    void stopListening();
    void retryLater(void (LocalSocketSingleInstance::*step)());
    void listenAgain();
    void acceptAgain();

    QString scheme_;
    QString serverName_;
    int timeoutMs_;
    std::unique_ptr<Scheduler> ownScheduler_;
    Scheduler& scheduler_;
    StartHandler onStart_;
    // The listening socket, and the identity of the file it made (to tell it from one put in its place).
    int listening_ = -1;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    std::unique_ptr<QSocketNotifier> notifier_;
    QFileSystemWatcher watcher_;
    // A connection to the running instance made by the check in listen(), kept for forward().
    int answered_ = -1;
    QList<QPointer<QLocalSocket>> held_;
    bool droppingHeld_ = false;
    // Listening succeeded and has not been given up: a lost socket file is made again.
    bool keepListening_ = false;
    ReplacingTimer retry_{scheduler_};
    std::chrono::milliseconds retryDelay_{0};
    // Parent of the connections taken; last, so they go before what their handlers use.
    QObject connections_;
};
