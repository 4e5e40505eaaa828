/*
 * Draws one named SVG symbol from the program's resources in a single colour. setName loads a
 * renderer and logs a name that finds no valid file, and setColor only stores the colour; both
 * emit their signal and schedule a repaint. paint fits the SVG into the item, centres it, renders
 * it into an offscreen mask and fills the covered pixels with the colour.
 */
#include "Quillsong/interface/SymbolIcon.h"

#include "Platform/SystemLog.h"

#include <QFile>
#include <QPainter>
#include <QQuickWindow>
#include <QSvgRenderer>

SymbolIcon::SymbolIcon(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setImplicitSize(16, 16);
    setAntialiasing(true);
}

SymbolIcon::~SymbolIcon() = default;

QString SymbolIcon::resourcePath(const QString& name) {
    return QStringLiteral(":/qt/qml/Quillsong/Views/symbols/%1.svg").arg(name);
}

void SymbolIcon::setName(const QString& name) {
    // An unchanged name is skipped only once it has loaded, so a name that failed before is looked
    // up and logged again.
    if (name == name_ && renderer_)
        return;
    name_ = name;
    renderer_.reset();
    // The name only picks a file among our own resources; anything else simply finds no file.
    const QString path = resourcePath(name);
    if (!name.isEmpty() && !name.contains(QLatin1Char('/')) && QFile::exists(path)) {
        auto renderer = std::make_unique<QSvgRenderer>(path);
        if (renderer->isValid())
            renderer_ = std::move(renderer);
    }
    if (!renderer_ && !name.isEmpty())
        SystemLog::write(QStringLiteral("unknown symbol: ") + name);
    emit nameChanged();
    update();
}

void SymbolIcon::setColor(const QColor& color) {
    if (color == color_)
        return;
    color_ = color;
    emit colorChanged();
    update();
}

bool SymbolIcon::isValid() const {
    return renderer_ != nullptr;
}

void SymbolIcon::paint(QPainter* painter) {
    if (!renderer_ || width() <= 0 || height() <= 0)
        return;
    const QSizeF box = size();
    // Example: a 24×12 default size in a 16×16 item scales to 16×8, so the target starts at (0,
    // 4).
    const QSizeF fitted = QSizeF(renderer_->defaultSize()).scaled(box, Qt::KeepAspectRatio);
    const QRectF target(QPointF((box.width() - fitted.width()) / 2, (box.height() - fitted.height()) / 2),
                        fitted);
    // The SVG is drawn as a mask, then the colour fills what it covers: any colour and opacity, one pass.
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    // The mask is sized in device pixels (box × ratio), and setDevicePixelRatio lets both painters
    // keep working in item units.
    QImage mask((box * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    mask.setDevicePixelRatio(ratio);
    mask.fill(Qt::transparent);
    {
        QPainter maskPainter(&mask);
        maskPainter.setRenderHint(QPainter::Antialiasing);
        renderer_->render(&maskPainter, target);
        maskPainter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        maskPainter.fillRect(QRectF(QPointF(0, 0), box), color_);
    }
    painter->drawImage(QPointF(0, 0), mask);
}
