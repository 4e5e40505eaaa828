/*
 * Finds objects in a QML object tree by objectName and reads simple properties for tests. Both
 * find functions run the same recursive collect from a root. It walks a window's content item,
 * each item's visual children and each object's QObject children, and keeps a set of visited
 * objects so one reached by two routes is checked once. findQmlObject stops collecting after the
 * first match; findQmlObjects keeps every match in visit order. failTestsOnQmlWarnings turns the
 * shared engine's warnings into gtest failures.
 */
#include "Support/QmlTesting.h"

#include "Quillsong/interface/QmlViews.h"

#include <QQmlEngine>
#include <QQmlError>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QVariant>
#include <gtest/gtest.h>

namespace {

void collect(QObject* object, const QString& objectName, QSet<QObject*>& seen, QList<QObject*>& found,
             bool firstOnly) {
    // The seen set stops double visits, since an item's visual child is often also its QObject
    // child; with firstOnly the walk ends once one match is found.
    if (!object || seen.contains(object) || (firstOnly && !found.isEmpty()))
        return;
    seen.insert(object);
    // An object is checked before its children, so a matching root is the first result.
    if (object->objectName() == objectName)
        found.append(object);
    if (auto* window = qobject_cast<QQuickWindow*>(object))
        collect(window->contentItem(), objectName, seen, found, firstOnly);
    if (auto* item = qobject_cast<QQuickItem*>(object)) {
        for (QQuickItem* child : item->childItems())
            collect(child, objectName, seen, found, firstOnly);
    }
    for (QObject* child : object->children())
        collect(child, objectName, seen, found, firstOnly);
}

} // namespace

QObject* findQmlObject(QObject* root, const QString& objectName) {
    QSet<QObject*> seen;
    QList<QObject*> found;
    collect(root, objectName, seen, found, true);
    return found.isEmpty() ? nullptr : found.first();
}

QList<QObject*> findQmlObjects(QObject* root, const QString& objectName) {
    QSet<QObject*> seen;
    QList<QObject*> found;
    collect(root, objectName, seen, found, false);
    return found;
}

QString qmlText(const QObject* object) {
    return object ? object->property("text").toString() : QString();
}

bool qmlVisible(const QObject* object) {
    // Non-item objects such as windows fall back to their "visible" property; null gives false.
    if (auto* item = qobject_cast<const QQuickItem*>(object))
        return item->isVisible();
    return object && object->property("visible").toBool();
}

QUrl testViewUrl(const QString& name) {
    return QUrl::fromLocalFile(QStringLiteral(QUILLSONG_SOURCE_DIR "/Tests/Support/qml/") + name +
                               QStringLiteral(".qml"));
}

void failTestsOnQmlWarnings() {
    // Each warning in a batch becomes its own non-fatal failure of the running test. The
    // connection has no context object, so it lasts as long as the engine.
    QObject::connect(&QmlViews::engine(), &QQmlEngine::warnings, [](const QList<QQmlError>& warnings) {
        for (const QQmlError& warning : warnings)
            ADD_FAILURE() << "QML warning: " << warning.toString().toStdString();
    });
}
