#pragma once

#include "ConvexClient/ConvexClient.h"
#include "Quillsong/backend/Backend.h"
#include "Support/FakeAppShell.h"
#include "Support/FakeBackend.h"
#include "Support/QmlTesting.h"
#include "Support/VirtualScheduler.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace WindowTesting {

// Qt reads the system locale once per process from the environment; the window tests see US English, so
// grouped figures read "1,234,567". Call it from a static initialiser, before the application object exists.
inline bool useUsEnglish() {
    for (const char* name : {"LC_ALL", "LC_NUMERIC", "LANG"})
        qputenv(name, "en_US.UTF-8");
    return true;
}

// A Backend over fake clients, signed out; signIn() makes it signed in with an e-mail and an open balance
// query that pushBalance() feeds.
struct FakeBackend {
    explicit FakeBackend(VirtualScheduler& scheduler) : scheduler(scheduler) {
        backend = makeFakeBackend(scheduler, shell, clerk, convex);
        backend->start();
        scheduler.runUntilIdle();
    }

    void signIn(const QString& email) {
        clerk->email = email;
        convex->setAutoResult(QStringLiteral("accounts:ensureAccount"), QJsonValue(QStringLiteral("acc_1")));
        convex->setAuthState(ConvexAuthState::authenticated(QStringLiteral("jwt")));
        scheduler.runUntilIdle();
    }
    void pushBalance(double coins) {
        convex->pushResult(QStringLiteral("ledger:getBalance"),
                           QJsonObject{{"coins", coins}, {"microUsd", 0}});
        scheduler.runUntilIdle();
    }

    VirtualScheduler& scheduler;
    FakeAppShell shell;
    FakeClerkClient* clerk = nullptr;
    FakeConvexClient* convex = nullptr;
    std::unique_ptr<Backend> backend;
};

// The items below root (a window or an item) with this object name; see findQmlObjects.
inline QList<QQuickItem*> items(QObject* root, const QString& name) {
    QList<QQuickItem*> found;
    for (QObject* object : findQmlObjects(root, name)) {
        if (auto* item = qobject_cast<QQuickItem*>(object))
            found.append(item);
    }
    return found;
}
inline QQuickItem* item(QObject* root, const QString& name) {
    return qobject_cast<QQuickItem*>(findQmlObject(root, name));
}

inline QString text(QQuickWindow* window, const QString& name) {
    QQuickItem* found = item(window, name);
    return found ? found->property("text").toString() : QStringLiteral("<no %1>").arg(name);
}

// Lays the window out (bindings, layouts and polish run before the first frame).
inline void settle(QQuickWindow* window) {
    QCoreApplication::processEvents();
    if (window && window->isVisible())
        // Offscreen windows may never report exposure; settling goes on either way.
        (void)QTest::qWaitForWindowExposed(window);
    QCoreApplication::processEvents();
}

// A left click in the middle of the item, as the user's would be.
inline void click(QQuickItem* target) {
    ASSERT_TRUE(target);
    QQuickWindow* window = target->window();
    settle(window);
    const QPoint centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre);
    QCoreApplication::processEvents();
}

} // namespace WindowTesting
