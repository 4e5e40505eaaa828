/*
 * Saves rendered images of Qt Quick windows, items and widgets as PNG files in the build's
 * screenshots folder. Each overload grabs an image and passes it to the QImage overload. That
 * overload checks the image and the name, makes the folder and writes <name>.png. It returns the
 * path, or records a non-fatal failure and returns an empty string.
 */
#include "Support/Screenshot.h"

#include <QDir>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QWidget>
#include <gtest/gtest.h>

QString screenshotDirectory() {
    return QStringLiteral(QUILLSONG_BUILD_DIR "/screenshots");
}

QString saveScreenshot(const QImage& image, const QString& name) {
    if (image.isNull()) {
        ADD_FAILURE() << "nothing was rendered for the screenshot " << name.toStdString();
        return {};
    }
    // The name becomes a file name inside the folder, nothing more.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.startsWith(QLatin1Char('.'))) {
        ADD_FAILURE() << "not a screenshot name: " << name.toStdString();
        return {};
    }
    const QDir directory(screenshotDirectory());
    // mkpath(".") creates the folder and any missing parents, and succeeds when the folder already
    // exists.
    if (!directory.mkpath(QStringLiteral("."))) {
        ADD_FAILURE() << "cannot make " << screenshotDirectory().toStdString();
        return {};
    }
    const QString path = directory.filePath(name + QStringLiteral(".png"));
    if (!image.save(path, "PNG")) {
        ADD_FAILURE() << "cannot write " << path.toStdString();
        return {};
    }
    return path;
}

QString saveScreenshot(QQuickWindow& window, const QString& name) {
    return saveScreenshot(window.grabWindow(), name);
}

QString saveScreenshot(QQuickItem& item, const QString& name) {
    QQuickWindow* window = item.window();
    if (!window) {
        ADD_FAILURE() << "the item of the screenshot " << name.toStdString() << " is in no window";
        return {};
    }
    const QImage whole = window->grabWindow();
    // The grab is in device pixels while scene coordinates are logical, so the ratio scales the
    // rectangle.
    const qreal ratio = whole.devicePixelRatio();
    // The item's own rectangle mapped into window coordinates.
    const QRectF area = item.mapRectToScene(QRectF(0, 0, item.width(), item.height()));
    // An item at (10, 20) of size 100×50 with ratio 2 gives the pixel rectangle (20, 40, 200,
    // 100).
    const QRect pixels(qRound(area.x() * ratio), qRound(area.y() * ratio), qRound(area.width() * ratio),
                       qRound(area.height() * ratio));
    return saveScreenshot(whole.copy(pixels), name);
}

QString saveScreenshot(QWidget& widget, const QString& name) {
    return saveScreenshot(widget.grab().toImage(), name);
}
