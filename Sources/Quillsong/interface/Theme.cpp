#include "Quillsong/interface/Theme.h"

namespace Theme {
namespace {
QColor srgb(int red, int green, int blue) {
    return QColor::fromRgbF(float(red / 255.0), float(green / 255.0), float(blue / 255.0), 1.0f);
}
} // namespace

// Function-local statics: built on first use, exactly once even when two threads ask at the same time.
const QColor& pink() {
    static const QColor colour = srgb(208, 148, 189);
    return colour;
}
const QColor& pinkDeep() {
    static const QColor colour = srgb(200, 144, 176);
    return colour;
}
const QColor& scaleBlue() {
    static const QColor colour = srgb(159, 208, 230);
    return colour;
}
const QColor& ink() {
    static const QColor colour = srgb(28, 27, 29);
    return colour;
}
const QColor& bone() {
    static const QColor colour = srgb(244, 242, 240);
    return colour;
}
const QColor& nsPink() {
    static const QColor colour = srgb(208, 148, 189);
    return colour;
}

} // namespace Theme
