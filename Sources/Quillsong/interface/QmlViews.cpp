#include "Quillsong/interface/QmlViews.h"

#include "Platform/SystemLog.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickView>
#include <QQuickWindow>

// Registers the module's C++ types (generated with the module) when its file is loaded. The library is
// linked statically, so that file is only kept when something refers to it: this pointer does.
void qml_register_types_Quillsong_Views();
void (*volatile quillsongViewsRegistration)() = &qml_register_types_Quillsong_Views;

namespace QmlViews {
namespace {

const QString moduleRoot = QStringLiteral("qrc:/qt/qml");

QString describe(const QList<QQmlError>& errors) {
    QStringList lines;
    for (const QQmlError& error : errors)
        lines.append(error.toString());
    return lines.join(QStringLiteral("; "));
}

// The name a log line gives a component: its file's base name, which is its type name in the module.
QString componentName(const QUrl& source) {
    return QFileInfo(source.path()).completeBaseName();
}

} // namespace

QQmlEngine& engine() {
    // Owned by the application object, so it goes before Qt does at exit, and never outlives the windows'
    // owners (which live inside main).
    static QPointer<QQmlEngine> instance;
    if (!instance) {
        instance = new QQmlEngine(QCoreApplication::instance());
        instance->addImportPath(moduleRoot);
    }
    return *instance;
}

QUrl url(const QString& name) {
    return QUrl(moduleRoot + QStringLiteral("/Quillsong/Views/") + name + QStringLiteral(".qml"));
}

std::unique_ptr<QQuickView> createView(const QString& name, const QVariantMap& initialProperties) {
    return createView(url(name), initialProperties);
}

std::unique_ptr<QQuickView> createView(const QUrl& source, const QVariantMap& initialProperties) {
    const QString name = componentName(source);
    auto view = std::make_unique<QQuickView>(&engine(), nullptr);
    view->setResizeMode(QQuickView::SizeViewToRootObject);
    view->setInitialProperties(initialProperties);
    view->setSource(source);
    if (view->status() != QQuickView::Ready || !view->rootObject()) {
        SystemLog::write(QStringLiteral("view %1 failed to load: %2").arg(name, describe(view->errors())));
        return nullptr;
    }
    return view;
}

std::unique_ptr<QQuickWindow> createWindow(const QString& name, const QVariantMap& initialProperties) {
    return createWindow(url(name), initialProperties);
}

std::unique_ptr<QQuickWindow> createWindow(const QUrl& source, const QVariantMap& initialProperties) {
    const QString name = componentName(source);
    QQmlComponent component(&engine(), source, QQmlComponent::PreferSynchronous);
    if (!component.isReady()) {
        SystemLog::write(
            QStringLiteral("view %1 failed to load: %2").arg(name, describe(component.errors())));
        return nullptr;
    }
    QObject* object = component.createWithInitialProperties(initialProperties);
    auto* window = qobject_cast<QQuickWindow*>(object);
    if (!window) {
        SystemLog::write(
            object ? QStringLiteral("view %1 is not a window").arg(name)
                   : QStringLiteral("view %1 failed to load: %2").arg(name, describe(component.errors())));
        delete object;
        return nullptr;
    }
    // The controller owns it; QML's garbage collector must never take it.
    QQmlEngine::setObjectOwnership(window, QQmlEngine::CppOwnership);
    return std::unique_ptr<QQuickWindow>(window);
}

QIcon applicationIcon() {
    QIcon icon;
    for (int size : {16, 32, 64, 128, 256})
        icon.addFile(QStringLiteral(":/qt/qml/Quillsong/Views/icons/com.orvo.quillsong-%1.png").arg(size),
                     QSize(size, size));
    return icon;
}

QUrl applicationIconUrl() {
    return QUrl(moduleRoot + QStringLiteral("/Quillsong/Views/icons/com.orvo.quillsong.svg"));
}

} // namespace QmlViews
