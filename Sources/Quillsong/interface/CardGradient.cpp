/*
 * Paints its rounded rectangle from three properties: each setter stores its value, then changed()
 * emits the shared notify signal and schedules a repaint. paint() spreads the colours evenly along
 * the top-left to bottom-right diagonal, then either fills the shape or strokes a band inside its
 * edge.
 */
#include "Quillsong/interface/CardGradient.h"

#include <QLinearGradient>
#include <QPainter>

CardGradient::CardGradient(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
}

void CardGradient::changed() {
    emit appearanceChanged();
    update();
}

void CardGradient::setColors(const QList<QColor>& colors) {
    colors_ = colors;
    changed();
}

void CardGradient::setRadius(qreal radius) {
    radius_ = radius;
    changed();
}

void CardGradient::setLineWidth(qreal width) {
    lineWidth_ = width;
    changed();
}

void CardGradient::paint(QPainter* painter) {
    const QRectF bounds(0, 0, width(), height());
    if (colors_.isEmpty() || bounds.isEmpty())
        return;
    QLinearGradient gradient(bounds.topLeft(), bounds.bottomRight());
    for (qsizetype i = 0; i < colors_.size(); ++i)
        gradient.setColorAt(colors_.size() == 1 ? 0 : qreal(i) / (colors_.size() - 1), colors_[i]);
    painter->setRenderHint(QPainter::Antialiasing);
    if (lineWidth_ <= 0) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(gradient);
        painter->drawRoundedRect(bounds, radius_, radius_);
        return;
    }
    // A stroke centred on a path half a line inside the edge covers exactly the inner band of the shape.
    const qreal half = lineWidth_ / 2;
    painter->setPen(QPen(QBrush(gradient), lineWidth_));
    painter->setBrush(Qt::NoBrush);
    // The inner path's corner radius shrinks by half a line as well, so the stroke's outer edge
    // keeps the item's radius. A radius below half a line gives square corners.
    painter->drawRoundedRect(bounds.adjusted(half, half, -half, -half), qMax<qreal>(0, radius_ - half),
                             qMax<qreal>(0, radius_ - half));
}
