#pragma once

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <algorithm>
#include <cmath>
#include <vector>

namespace TrayIconTesting {

// The relative luminance of an opaque colour, as the WCAG defines it.
inline double luminance(const QColor& colour) {
    const auto linear = [](double channel) {
        return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) +
           0.0722 * linear(colour.blueF());
}

// The WCAG contrast ratio of two opaque colours, from 1 (the same) to 21 (black on white).
inline double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// How well a glyph shown on a plain background stands out from it: the contrast that a solid part of the
// glyph (at least a twentieth of the picture, a stroke's worth) keeps against the background. An outlined
// glyph counts by whichever of its fill and outline stands out there. 1 when nothing of it shows.
inline double glyphContrast(const QImage& shown, const QColor& background) {
    const QImage image = shown.convertToFormat(QImage::Format_RGB32);
    std::vector<double> ratios;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ratios.push_back(contrast(image.pixelColor(x, y), background));
    const std::size_t part = std::max<std::size_t>(1, ratios.size() / 20);
    std::sort(ratios.begin(), ratios.end(), std::greater<>());
    return ratios[part - 1];
}

// The icon drawn at size × size over a plain background, as a tray without translucency shows it.
inline QImage onBackground(const QPixmap& icon, const QColor& background) {
    QImage image(icon.size(), QImage::Format_RGB32);
    image.fill(background);
    QPainter painter(&image);
    painter.drawPixmap(0, 0, icon);
    return image;
}

} // namespace TrayIconTesting
