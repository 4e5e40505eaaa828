#pragma once

#include <QString>

class QImage;
class QQuickItem;
class QQuickWindow;
class QWidget;

// Pictures of the views for a person to look at after the tests: each call writes
// <build>/screenshots/<name>.png (the folder is made when missing) and returns the file's path, or an empty
// string after recording a test failure. Nothing compares pixels; tests check structure and texts.
//
//     auto view = QmlViews::createView(QStringLiteral("AuthRootView"), {...});
//     view->show();  waitUntil([&] { return view->isExposed(); });
//     saveScreenshot(*view, QStringLiteral("auth-1-sign-in"));
//
// A window need not be shown: an unshown Qt Quick window is rendered off the screen for the picture.
QString screenshotDirectory();
QString saveScreenshot(QQuickWindow& window, const QString& name);
// Just the item's rectangle of its window.
QString saveScreenshot(QQuickItem& item, const QString& name);
QString saveScreenshot(QWidget& widget, const QString& name);
QString saveScreenshot(const QImage& image, const QString& name);
