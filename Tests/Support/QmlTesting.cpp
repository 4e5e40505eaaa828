#include "Support/QmlTesting.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QVariant>

namespace {

void collect(QObject* object, const QString& objectName, QSet<QObject*>& seen, QList<QObject*>& found,
             bool firstOnly) {
    if (!object || seen.contains(object) || (firstOnly && !found.isEmpty()))
        return;
    seen.insert(object);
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
    if (auto* item = qobject_cast<const QQuickItem*>(object))
        return item->isVisible();
    return object && object->property("visible").toBool();
}
