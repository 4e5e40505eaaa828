#pragma once

#include <QIcon>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <memory>

class QQmlEngine;
class QQuickView;
class QQuickWindow;

// The program's views are the QML module `Quillsong.Views`, compiled into the binary: each
// Sources/Quillsong/interface/qml/<Name>.qml is the type <Name>, at qrc:/qt/qml/Quillsong/Views/<Name>.qml.
// A window controller makes its window here and owns it:
//
//     // root item (the view takes the item's size):
//     view_ = QmlViews::createView(QStringLiteral("OverlayView"),
//                                  {{"overlay", QVariant::fromValue(&model)}, {"viewState", ...}, ...});
//     // or a component whose root is a Window:
//     window_ = QmlViews::createWindow(QStringLiteral("StatsWindow"), {{"view", QVariant::fromValue(view)}});
//
// The map sets the root object's properties before its bindings first run (the way to fill `required
// property` declarations). A component that fails to load gives nullptr and one system-log line with QML's
// errors. A component outside the module (a test's own) is created the same way from its URL, and named in
// the log by its file's base name. Main thread only.
namespace QmlViews {

// The one QML engine every view of the process shares, created on first use and owned by the application.
QQmlEngine& engine();

// Where the component <name> of the module lives.
QUrl url(const QString& name);

// A view (not yet shown) whose root is the component's Item; the view follows the root item's size.
std::unique_ptr<QQuickView> createView(const QString& name, const QVariantMap& initialProperties = {});
std::unique_ptr<QQuickView> createView(const QUrl& source, const QVariantMap& initialProperties = {});

// The component's root Window, not yet shown (unless the component itself makes it visible).
std::unique_ptr<QQuickWindow> createWindow(const QString& name, const QVariantMap& initialProperties = {});
std::unique_ptr<QQuickWindow> createWindow(const QUrl& source, const QVariantMap& initialProperties = {});

// The application icon (the pink and blue § motif), at every size it is drawn in; for the tray and windows.
QIcon applicationIcon();
// The same as an image source for QML.
QUrl applicationIconUrl();

} // namespace QmlViews
