#include "Support/Desktop.h"

#include <QCoreApplication>
#include <QElapsedTimer>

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
