#include "Support/Desktop.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QWidget>
#include <QWindow>

bool waitUntil(const std::function<bool()>& condition, int timeoutMs, const std::function<void()>& eachTurn) {
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        if (eachTurn)
            eachTurn();
        if (condition())
            return true;
        if (clock.elapsed() >= timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

namespace {
bool activate(QWindow& window, const std::function<bool()>& focused) {
    window.show();
    window.raise();
    window.requestActivate();
    if (waitUntil(focused, 1000))
        return true;
    for (int attempt = 0; attempt < 3; ++attempt) {
        QProcess::execute(QStringLiteral("xdotool"),
                          {QStringLiteral("windowactivate"), QString::number(window.winId())});
        if (waitUntil(focused, 4000))
            return true;
    }
    return false;
}
} // namespace

bool showFocused(QWindow& window) {
    return activate(window, [&] { return window.isExposed() && window.isActive(); });
}

bool showFocused(QWidget& widget) {
    widget.show();
    widget.activateWindow();
    return widget.windowHandle() &&
           activate(*widget.windowHandle(), [&] { return widget.hasFocus() && widget.isActiveWindow(); });
}
