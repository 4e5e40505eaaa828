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
    if (listening != Listen::AlreadyRunning)
        return Start::Run;
    if (!forward(callback)) {
        SystemLog::write(QStringLiteral("Quillsong is already running, but it did not take this start over"));
        return Start::HandOverFailed;
    }
    SystemLog::write(QStringLiteral("Quillsong is already running: this start was handed over to it"));
    return Start::HandedOver;
}
