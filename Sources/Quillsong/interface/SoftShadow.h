#pragma once

#include <QColor>
#include <QImage>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

// The blurred shadow of a rounded rectangle, or of a band inside its edge (a glow around a border). The shape
// is the item's bounds shrunk by `spread` on every side, which leaves room for the blur; blur is the shadow
// radius in pixels (a Gaussian of half that deviation). Drawn with QPainter so that it looks the same with
// every scene-graph backend, the software one included.
class SoftShadow : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY appearanceChanged)
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY appearanceChanged)
    Q_PROPERTY(qreal blur READ blur WRITE setBlur NOTIFY appearanceChanged)
    Q_PROPERTY(qreal spread READ spread WRITE setSpread NOTIFY appearanceChanged)
    // 0 for the shadow of the filled shape; otherwise the width of the band inside the edge that casts it.
    Q_PROPERTY(qreal lineWidth READ lineWidth WRITE setLineWidth NOTIFY appearanceChanged)

public:
    explicit SoftShadow(QQuickItem* parent = nullptr);

    QColor color() const { return color_; }
    void setColor(const QColor& color);
    qreal radius() const { return radius_; }
    void setRadius(qreal radius);
    qreal blur() const { return blur_; }
    void setBlur(qreal blur);
    qreal spread() const { return spread_; }
    void setSpread(qreal spread);
    qreal lineWidth() const { return lineWidth_; }
    void setLineWidth(qreal width);

    void paint(QPainter* painter) override;

signals:
    void appearanceChanged();

private:
    void changed();

    QColor color_ = Qt::black;
    qreal radius_ = 0;
    qreal blur_ = 0;
    qreal spread_ = 0;
    qreal lineWidth_ = 0;
};
