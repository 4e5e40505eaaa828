/*
 * Runs a Node.js script from the test servers folder as a child process on port 0 and learns the
 * port the script reports, so a test can reach it at a loopback URL. start first stops any earlier
 * process, then launches node with the script path, "--port 0" and the extra arguments. It reads
 * stdout lines until one says "LISTENING <port>" or the timeout passes. stop is called by start,
 * by a failed start and by the destructor; it ends the process and clears the port.
 */
#include "Support/NodeServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <cstdio>

NodeServer::NodeServer(QString script, QStringList arguments)
    : script_(std::move(script)), arguments_(std::move(arguments)) {}

NodeServer::~NodeServer() {
    stop();
}

bool NodeServer::start(int timeoutMs) {
    // Stopping first keeps a second start from leaving the earlier server running.
    stop();
    process_ = std::make_unique<QProcess>();
    // Only stdout is read here, for the port line; the server's stderr goes straight to the test's
    // stderr.
    process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_->setWorkingDirectory(QStringLiteral(QUILLSONG_TEST_SERVERS_DIR));
    QStringList args{QDir(QStringLiteral(QUILLSONG_TEST_SERVERS_DIR)).filePath(script_),
                     QStringLiteral("--port"), QStringLiteral("0")};
    args += arguments_;
    process_->start(QStringLiteral("node"), args);
    if (!process_->waitForStarted(timeoutMs)) {
        std::fprintf(stderr, "NodeServer: node did not start for %s\n", qPrintable(script_));
        return false;
    }
    // One deadline covers all the waiting for the port line, so repeated reads share timeoutMs
    // instead of each getting it anew.
    QDeadlineTimer deadline(timeoutMs);
    QByteArray buffered;
    while (!deadline.hasExpired()) {
        // Waits only when no whole line is buffered. waitForReadyRead also fails when the process
        // exits, which ends the loop.
        if (!process_->canReadLine() && !process_->waitForReadyRead(int(deadline.remainingTime())))
            break;
        while (process_->canReadLine()) {
            const QByteArray line = process_->readLine().trimmed();
            if (line.startsWith("LISTENING ")) {
                // mid(10) skips the 10 characters of "LISTENING ", so "LISTENING 41235" gives
                // 41235. A line with no number gives 0, and start then returns false.
                port_ = quint16(line.mid(10).toUInt());
                return port_ != 0;
            }
            // Any other stdout line is echoed to stderr so it is not lost.
            std::fprintf(stderr, "%s\n", line.constData());
        }
    }
    std::fprintf(stderr, "NodeServer: %s did not report a port\n", qPrintable(script_));
    stop();
    return false;
}

void NodeServer::stop() {
    if (!process_)
        return;
    if (process_->state() != QProcess::NotRunning) {
        process_->terminate();
        // The process gets 3 s to end after terminate; only then is it killed.
        if (!process_->waitForFinished(3000)) {
            process_->kill();
            process_->waitForFinished(3000);
        }
    }
    process_.reset();
    port_ = 0;
}

bool NodeServer::isRunning() const {
    return process_ && process_->state() == QProcess::Running;
}

QString NodeServer::baseUrl() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(port_);
}
