#pragma once

#include <QColor>
#include <QObject>
#include <QtQml/qqmlregistration.h>

// The program's fixed colour palette. Each colour is built once, on its first use (thread-safe), from
// sRGB components n/255 with full opacity, and kept for the life of the process.
namespace Theme {

const QColor& pink();      // 208 148 189
const QColor& pinkDeep();  // 200 144 176
const QColor& scaleBlue(); // 159 208 230
const QColor& ink();       // 28 27 29
const QColor& bone();      // 244 242 240
// The window-background variant of pink (the Recent window); the same components as pink().
const QColor& nsPink();

} // namespace Theme

// The same palette for QML: `import Quillsong.Views` then `Theme.pink`, `Theme.ink`, ...
class ThemeColors : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Theme)
    QML_SINGLETON
    Q_PROPERTY(QColor pink READ pink CONSTANT)
    Q_PROPERTY(QColor pinkDeep READ pinkDeep CONSTANT)
    Q_PROPERTY(QColor scaleBlue READ scaleBlue CONSTANT)
    Q_PROPERTY(QColor ink READ ink CONSTANT)
    Q_PROPERTY(QColor bone READ bone CONSTANT)
    Q_PROPERTY(QColor nsPink READ nsPink CONSTANT)

public:
    using QObject::QObject;

    QColor pink() const { return Theme::pink(); }
    QColor pinkDeep() const { return Theme::pinkDeep(); }
    QColor scaleBlue() const { return Theme::scaleBlue(); }
    QColor ink() const { return Theme::ink(); }
    QColor bone() const { return Theme::bone(); }
    QColor nsPink() const { return Theme::nsPink(); }
};
