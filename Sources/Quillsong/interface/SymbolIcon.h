#pragma once

#include <QColor>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>
#include <memory>

class QSvgRenderer;

// One of the program's symbols ("checkmark", "doc.on.doc", "xmark", "trash"), drawn in one colour like text:
//
//     SymbolIcon { name: "checkmark"; color: Style.secondaryLabel; width: 14; height: 14 }
//
// The symbol keeps its proportions and is centred in the item. An unknown name draws nothing, logs one line
// and leaves `valid` false.
class SymbolIcon : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(bool valid READ isValid NOTIFY nameChanged)

public:
    explicit SymbolIcon(QQuickItem* parent = nullptr);
    ~SymbolIcon() override;

    QString name() const { return name_; }
    void setName(const QString& name);
    QColor color() const { return color_; }
    void setColor(const QColor& color);
    bool isValid() const;

    void paint(QPainter* painter) override;

    // The resource path of a symbol's SVG (in the program's QML module).
    static QString resourcePath(const QString& name);

signals:
    void nameChanged();
    void colorChanged();

private:
    QString name_;
    QColor color_{Qt::black};
    std::unique_ptr<QSvgRenderer> renderer_;
};
