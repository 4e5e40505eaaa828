/*
 * Opens a URL by running the opener program found on the search path, or through QDesktopServices
 * when there is none, and reports through the answer whether it opened. The answer sits in one
 * shared slot that every path calls through reply: the process finishing, the process failing to
 * start, and the patience timer. Whichever comes first empties the slot, so the later ones do
 * nothing.
 */
#include "Platform/linux/QtWorkspace.h"

#include "Platform/SystemLog.h"

#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <memory>

QtWorkspace::QtWorkspace(QString opener, std::chrono::milliseconds patience)
    : opener_(std::move(opener)), patience_(patience) {}

void QtWorkspace::openUrl(const QUrl& url, OpenAnswer answer) {
    // The answer comes at most once, and always from the event loop.
    auto pending = std::make_shared<OpenAnswer>(std::move(answer));
    const auto reply = [pending](bool opened) {
        // std::exchange leaves an empty function behind, so a second reply finds nothing to call.
        // For example, the timer firing after finished has already answered does nothing.
        if (auto answer = std::exchange(*pending, {}))
            answer(opened);
    };
    const QString program = QStandardPaths::findExecutable(opener_);
    if (program.isEmpty()) {
        const bool opened = QDesktopServices::openUrl(url);
        if (!opened)
            SystemLog::write(QStringLiteral("Could not open a page: no application to open it"));
        // The zero timer defers even this immediate verdict until control is back in the event
        // loop.
        QTimer::singleShot(0, [reply, opened] { reply(opened); });
        return;
    }
    // Not parented and never deleted while it runs: destroying a QProcess would kill the browser it started.
    auto* process = new QProcess;
    process->setProgram(program);
    process->setArguments({url.toString(QUrl::FullyEncoded)});
    // Its messages repeat the URL, which may carry a sign-in's state.
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    QObject::connect(process, &QProcess::finished, process,
                     [process, reply, opener = opener_](int exitCode, QProcess::ExitStatus status) {
                         // A crash or any non-zero exit counts as not opened.
                         const bool opened = status == QProcess::NormalExit && exitCode == 0;
                         if (!opened)
                             SystemLog::write(
                                 QStringLiteral("Could not open a page: %1 failed (exit code %2)")
                                     .arg(opener, QString::number(exitCode)));
                         reply(opened);
                         process->deleteLater();
                     });
    QObject::connect(process, &QProcess::errorOccurred, process,
                     [process, reply, opener = opener_](QProcess::ProcessError error) {
                         // Other errors, such as a crash, are followed by finished, which answers.
                         // Only a failed start gets no finished signal, so only it answers here.
                         if (error != QProcess::FailedToStart)
                             return;
                         SystemLog::write(
                             QStringLiteral("Could not open a page: %1 did not start").arg(opener));
                         reply(false);
                         process->deleteLater();
                     });
    // The process is the timer's context, so the timer is dropped if the process is deleted first.
    // Otherwise a process still running after patience_ counts as success.
    QTimer::singleShot(patience_, process, [reply] { reply(true); });
    process->start();
}
