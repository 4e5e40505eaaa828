#pragma once

#include "Platform/SingleInstance.h"

#include <QLocalServer>

// SingleInstance over a per-user local socket.
//
// The socket lives in $XDG_RUNTIME_DIR (private to the user) when it is set, otherwise in a folder of the
// temporary directory that the program creates owner-only (and checks when it exists); the socket is
// created owner-only, and both ends check (SO_PEERCRED) that the other end runs as the same user. Only URLs
// of the given scheme are passed on, at most 16 KB; the URL is never logged.
class LocalSocketSingleInstance final : public SingleInstance {
public:
    explicit LocalSocketSingleInstance(QString scheme, QString serverName = defaultServerName(),
                                       int timeoutMs = 3000);
    ~LocalSocketSingleInstance() override;

    bool forward(const std::optional<QUrl>& callback) override;
    // A socket left behind by an instance that died is replaced; one that answers belongs to a running
    // instance (AlreadyRunning), or, when another user's process holds it, to no instance of ours (Failed).
    Listen listen(StartHandler onStart) override;
    bool isListening() const { return server_.isListening(); }

    // The per-user socket path; empty (logged) when the fallback folder is not private to this user.
    static QString defaultServerName();

private:
    void accept();

    QString scheme_;
    QString serverName_;
    int timeoutMs_;
    StartHandler onStart_;
    QLocalServer server_;
};
