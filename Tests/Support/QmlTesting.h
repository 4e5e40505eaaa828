#pragma once

#include <QList>
#include <QString>
#include <QUrl>

class QObject;

// Structure checks of QML views: objects are found by objectName anywhere below a root (a window, a view's
// root object or any item), through object children, visual children and a window's content item, so
// Repeater delegates and items of a Window are found too.
//
//     QObject* copy = findQmlObject(view->rootObject(), "copyButton");
//     EXPECT_EQ(qmlText(copy), "Copy");
//     EXPECT_TRUE(qmlVisible(copy));
QObject* findQmlObject(QObject* root, const QString& objectName);
QList<QObject*> findQmlObjects(QObject* root, const QString& objectName);

// The object's `text` property; empty for a null object.
QString qmlText(const QObject* object);
// Whether the item is effectively visible (itself and all its parents); false for a null object.
bool qmlVisible(const QObject* object);

// A test-only view in Tests/Support/qml, <name>.qml (it may import Quillsong.Views):
//     auto view = QmlViews::createView(testViewUrl(QStringLiteral("StyleGallery")));
QUrl testViewUrl(const QString& name);

// Makes every warning of the views' QML engine (a binding loop, a TypeError, a value it cannot assign) a
// failure of the test that is running, so a view that warns fails its tests. The test runner calls it once,
// after the application object exists.
void failTestsOnQmlWarnings();
