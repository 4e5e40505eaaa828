/*
 * Escapes each message once, then sends it to the innermost live Capture, to syslog and to
 * standard error. Captures form a stack under one mutex: each constructor pushes itself and each
 * destructor restores the one before, so captures must end in reverse order of their start.
 */
#include "Platform/SystemLog.h"

#include "Platform/LogText.h"

#include <QByteArray>
#include <cstdio>
#include <mutex>
#include <syslog.h>

namespace SystemLog {
namespace {
std::mutex captureMutex;
Capture* currentCapture = nullptr;

void openOnce() {
    static std::once_flag once;
    // call_once runs openlog exactly once, even when several threads write at the same time.
    std::call_once(once, [] { openlog("quillsong", LOG_PID, LOG_USER); });
}
} // namespace

void write(const QString& message) {
    // Every line of the program passes here, so this is where text from outside is made harmless.
    const QString text = LogText::escapedAndCut(message);
    {
        std::lock_guard lock(captureMutex);
        if (currentCapture) {
            currentCapture->lines_.append(text);
        }
    }
    const QByteArray line = QStringLiteral("[Quillsong] ").append(text).toUtf8();
    openOnce();
    syslog(LOG_NOTICE, "%s", line.constData());
    std::fprintf(stderr, "%s\n", line.constData());
}

Capture::Capture() {
    std::lock_guard lock(captureMutex);
    previous_ = currentCapture;
    currentCapture = this;
}

Capture::~Capture() {
    std::lock_guard lock(captureMutex);
    currentCapture = previous_;
}

QStringList Capture::lines() const {
    std::lock_guard lock(captureMutex);
    return lines_;
}

bool Capture::contains(const QString& fragment) const {
    for (const QString& line : lines())
        if (line.contains(fragment))
            return true;
    return false;
}

} // namespace SystemLog
