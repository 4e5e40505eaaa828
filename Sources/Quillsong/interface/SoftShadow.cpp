/*
 * Paints a blurred rounded-rectangle glow as a QQuickPaintedItem, and each setter emits
 * appearanceChanged and schedules a repaint. paint() draws the shape, or only its ring when
 * lineWidth is positive, into an alpha mask, possibly at reduced resolution. It blurs the mask
 * with three row-and-column box-blur passes, tints it with the colour, and draws it stretched back
 * to the item's size.
 */
#include "Quillsong/interface/SoftShadow.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// One running-sum box blur of radius r along rows (step 1) or columns (step = width) of an alpha plane.
void boxBlur(std::vector<float>& plane, int width, int height, int r, bool alongRows) {
    // A radius of 0 leaves the plane as it is.
    if (r <= 0)
        return;
    const int length = alongRows ? width : height;
    const int lines = alongRows ? height : width;
    const int step = alongRows ? 1 : width;
    // A copy of the line, so the window sums read unblurred values while base is overwritten in
    // place.
    std::vector<float> line(length);
    const float scale = 1.0f / float(2 * r + 1);
    for (int l = 0; l < lines; ++l) {
        float* base = plane.data() + (alongRows ? l * width : l);
        for (int i = 0; i < length; ++i)
            line[i] = base[i * step];
        // The window sum of line[−r..r]; pixels outside count as 0, so the shape fades toward
        // transparent at the edges.
        float sum = 0;
        for (int i = -r; i <= r; ++i)
            sum += (i >= 0 && i < length) ? line[i] : 0.0f;
        for (int i = 0; i < length; ++i) {
            base[i * step] = sum * scale;
            // Slides the window one step by dropping i−r and adding i+r+1. With r = 1, output 0 is
            // (0 + line[0] + line[1]) / 3.
            const int leaving = i - r, entering = i + r + 1;
            if (leaving >= 0)
                sum -= line[leaving];
            if (entering < length)
                sum += line[entering];
        }
    }
}

} // namespace

SoftShadow::SoftShadow(QQuickItem* parent) : QQuickPaintedItem(parent) {}

void SoftShadow::changed() {
    emit appearanceChanged();
    update();
}

void SoftShadow::setColor(const QColor& color) {
    color_ = color;
    changed();
}
void SoftShadow::setRadius(qreal radius) {
    radius_ = radius;
    changed();
}
void SoftShadow::setBlur(qreal blur) {
    blur_ = blur;
    changed();
}
void SoftShadow::setSpread(qreal spread) {
    spread_ = spread;
    changed();
}
void SoftShadow::setLineWidth(qreal width) {
    lineWidth_ = width;
    changed();
}

void SoftShadow::paint(QPainter* painter) {
    if (width() <= 0 || height() <= 0 || color_.alpha() == 0)
        return;
    // A wide blur loses nothing when computed on fewer pixels and scaled up smoothly; the glow is redrawn on
    // every frame, so this keeps it to a fraction of a millisecond.
    const qreal scale = blur_ >= 8 ? 0.25 : blur_ >= 4 ? 0.5 : 1.0;
    // Rounding up keeps the last partial pixel: a width of 101 at 0.25 gives 26.
    const int w = int(std::ceil(width() * scale)), h = int(std::ceil(height() * scale));

    // The shape, opaque, in an alpha mask.
    QImage mask(w, h, QImage::Format_Alpha8);
    mask.fill(0);
    {
        QPainter shape(&mask);
        shape.setRenderHint(QPainter::Antialiasing);
        shape.scale(scale, scale);
        // A positive spread shrinks the shape by that much on every side.
        const QRectF rect = QRectF(0, 0, width(), height()).adjusted(spread_, spread_, -spread_, -spread_);
        QPainterPath path;
        path.addRoundedRect(rect, radius_, radius_);
        if (lineWidth_ > 0) {
            QPainterPath inner;
            const QRectF innerRect = rect.adjusted(lineWidth_, lineWidth_, -lineWidth_, -lineWidth_);
            // Clamped at 0, so a line wider than the radius leaves square inner corners.
            const qreal innerRadius = qMax<qreal>(0, radius_ - lineWidth_);
            inner.addRoundedRect(innerRect, innerRadius, innerRadius);
            path = path.subtracted(inner);
        }
        shape.fillPath(path, Qt::black);
    }

    // Three box blurs approximate a Gaussian of deviation blur / 2.
    std::vector<float> plane(size_t(w) * h);
    for (int y = 0; y < h; ++y) {
        const uchar* row = mask.constScanLine(y);
        for (int x = 0; x < w; ++x)
            plane[size_t(y) * w + x] = row[x] / 255.0f;
    }
    // Sigma is in mask pixels: blur 10 at scale 0.25 gives 1.25.
    const double sigma = blur_ / 2 * scale;
    // A box of radius r has variance r(r+1)/3, so three passes give r(r+1); solving r(r+1) = σ²
    // gives this r. With σ = 1.25, (√7.25 − 1) / 2 ≈ 0.85 rounds to 1.
    const int r = sigma > 0 ? int(std::lround((std::sqrt(4 * sigma * sigma + 1) - 1) / 2)) : 0;
    for (int pass = 0; pass < 3; ++pass) {
        boxBlur(plane, w, h, r, true);
        boxBlur(plane, w, h, r, false);
    }

    QImage shadow(w, h, QImage::Format_ARGB32_Premultiplied);
    // Premultiplied once, so scaling all four channels by the same a keeps each pixel
    // premultiplied.
    const QRgb premultiplied = qPremultiply(color_.rgba());
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(shadow.scanLine(y));
        for (int x = 0; x < w; ++x) {
            // Clamped because float sums can stray slightly outside 0–1.
            const float a = std::clamp(plane[size_t(y) * w + x], 0.0f, 1.0f);
            row[x] = qRgba(int(qRed(premultiplied) * a + 0.5f), int(qGreen(premultiplied) * a + 0.5f),
                           int(qBlue(premultiplied) * a + 0.5f), int(qAlpha(premultiplied) * a + 0.5f));
        }
    }
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    // Maps the mask's w × h pixels back to w/scale × h/scale item units.
    painter->drawImage(QRectF(0, 0, w / scale, h / scale), shadow);
}
