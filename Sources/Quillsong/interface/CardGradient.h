#pragma once

#include <QColor>
#include <QList>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

// A rounded rectangle filled, or stroked inside its edge, with a linear gradient running from its top-left to
// its bottom-right corner through evenly spaced colours. Qt Quick's own gradients run only along an axis.
class CardGradient : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QList<QColor> colors READ colors WRITE setColors NOTIFY appearanceChanged)
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY appearanceChanged)
    // 0 fills the shape; otherwise the width of a stroke drawn inside the edge.
    Q_PROPERTY(qreal lineWidth READ lineWidth WRITE setLineWidth NOTIFY appearanceChanged)

public:
    explicit CardGradient(QQuickItem* parent = nullptr);

    QList<QColor> colors() const { return colors_; }
    void setColors(const QList<QColor>& colors);
    qreal radius() const { return radius_; }
    void setRadius(qreal radius);
    qreal lineWidth() const { return lineWidth_; }
    void setLineWidth(qreal width);

    void paint(QPainter* painter) override;

signals:
    void appearanceChanged();

private:
    void changed();

    QList<QColor> colors_;
    qreal radius_ = 0;
    qreal lineWidth_ = 0;
};
