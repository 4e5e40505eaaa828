#pragma once

#include "Platform/SingleInstance.h"

#include <QLocalServer>

// SingleInstance over a per-user local socket.
//
// The socket lives in $XDG_RUNTIME_DIR (private to the user) when it is set, otherwise in the temporary
// directory with the user id in its name; it is created owner-only, and both ends check (SO_PEERCRED) that
// the other end runs as the same user. Only URLs of the given scheme are passed on; the URL is never logged.
class LocalSocketSingleInstance final : public SingleInstance {
public:
    explicit LocalSocketSingleInstance(QString scheme, QString serverName = defaultServerName(),
                                       int timeoutMs = 3000);
    ~LocalSocketSingleInstance() override;

    bool forward(const QUrl& url) override;
    // A socket left behind by an instance that died is replaced; one that answers belongs to a running
    // instance, and then this returns false.
    bool listen(UrlHandler onUrl) override;
    bool isListening() const { return server_.isListening(); }

    // The per-user socket path.
    static QString defaultServerName();

private:
    void accept();

    QString scheme_;
    QString serverName_;
    int timeoutMs_;
    UrlHandler onUrl_;
    QLocalServer server_;
};
