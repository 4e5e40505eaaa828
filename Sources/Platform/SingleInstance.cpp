#include "Platform/SingleInstance.h"

#include "Platform/SystemLog.h"

#include <QThread>

std::optional<QUrl> SingleInstance::callbackFromArguments(const QStringList& arguments,
                                                          const QString& scheme) {
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QUrl url(arguments[i], QUrl::StrictMode);
        if (url.isValid() && !scheme.isEmpty() && url.scheme().compare(scheme, Qt::CaseInsensitive) == 0)
            return url;
    }
    return std::nullopt;
}

SingleInstance::Start SingleInstance::start(const std::optional<QUrl>& callback, bool replacing,
                                            StartHandler onStart, std::chrono::milliseconds replaceWait) {
    Listen listening = listen(onStart);
    if (replacing) {
        // The instance that relaunched us quits right after starting us; its socket goes with it.
        const auto deadline = std::chrono::steady_clock::now() + replaceWait;
        while (listening == Listen::AlreadyRunning && std::chrono::steady_clock::now() < deadline) {
            QThread::msleep(100);
            listening = listen(onStart);
        }
    }
    if (listening == Listen::Failed && callback) {
        // No copy answered and this one cannot be reached: as a copy of its own it would only sit beside the
        // one the user signs in with, and no sign-in of its own waits for the callback.
        SystemLog::write(QStringLiteral("This start carries a sign-in callback that no running Quillsong "
                                        "took, and it cannot receive hand-overs itself: it ends"));
        return Start::HandOverFailed;
    }
    if (listening != Listen::AlreadyRunning)
        return Start::Run;
    if (!forward(callback)) {
        SystemLog::write(QStringLiteral("Quillsong is already running, but it did not take this start over"));
        return Start::HandOverFailed;
    }
    SystemLog::write(QStringLiteral("Quillsong is already running: this start was handed over to it"));
    return Start::HandedOver;
}
