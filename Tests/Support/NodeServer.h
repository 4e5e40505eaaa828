#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <memory>

// One of the local fake servers in Tests/Servers, run with Node.js on a free loopback port for one test.
// The server prints "LISTENING <port>" on stdout once it listens; everything else it logs goes to stderr.
class NodeServer {
public:
    // script is relative to Tests/Servers, e.g. "convex/server.js".
    explicit NodeServer(QString script, QStringList arguments = {});
    ~NodeServer();
    NodeServer(const NodeServer&) = delete;
    NodeServer& operator=(const NodeServer&) = delete;

    // Starts the server and waits until it listens. Returns false (and logs why) when it does not.
    bool start(int timeoutMs = 15000);
    void stop();
    bool isRunning() const;

    quint16 port() const { return port_; }
    QString baseUrl() const; // http://127.0.0.1:<port>

private:
    QString script_;
    QStringList arguments_;
    std::unique_ptr<QProcess> process_;
    quint16 port_ = 0;
};
