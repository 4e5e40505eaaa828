/*
 * Checks that every Theme colour accessor returns the same stored object each time, with the
 * listed components, fully opaque and in the RGB spec, and that QML's Theme gives the same colours
 * in the same order as the palette table.
 */
#include "Quillsong/interface/QmlViews.h"
#include "Quillsong/interface/Theme.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <gtest/gtest.h>
#include <memory>

namespace {

struct Expected {
    const char* name;
    // Accessors return const references, which lets the test compare addresses.
    const QColor& (*colour)();
    int red, green, blue;
};

const Expected palette[] = {
    {"pink", &Theme::pink, 208, 148, 189},           {"pinkDeep", &Theme::pinkDeep, 200, 144, 176},
    {"scaleBlue", &Theme::scaleBlue, 159, 208, 230}, {"ink", &Theme::ink, 28, 27, 29},
    {"bone", &Theme::bone, 244, 242, 240},           {"nsPink", &Theme::nsPink, 208, 148, 189},
};

} // namespace

TEST(Theme, EachColourHasItsComponentsAndIsTheSameObjectAtEveryRead) {
    for (const Expected& e : palette) {
        SCOPED_TRACE(e.name);
        const QColor& colour = e.colour();
        // Equal addresses across two calls show that each colour is one persistent object.
        EXPECT_EQ(&colour, &e.colour());
        EXPECT_EQ(colour.spec(), QColor::Rgb);
        // The fractional components are compared with the expected value rounded to float.
        EXPECT_DOUBLE_EQ(colour.redF(), float(e.red / 255.0));
        EXPECT_DOUBLE_EQ(colour.greenF(), float(e.green / 255.0));
        EXPECT_DOUBLE_EQ(colour.blueF(), float(e.blue / 255.0));
        EXPECT_EQ(colour.alpha(), 255);
        EXPECT_EQ(colour, QColor(e.red, e.green, e.blue));
    }
    // nsPink has the same components as pink.
    EXPECT_EQ(Theme::nsPink(), Theme::pink());
}

TEST(Theme, QmlSeesTheSameColours) {
    QQmlComponent component(&QmlViews::engine());
    // The colours are listed in palette order, so index i can be matched with palette[i].
    component.setData("import QtQuick\nimport Quillsong.Views\nQtObject {\n"
                      "  property var colours: [Theme.pink, Theme.pinkDeep, Theme.scaleBlue, Theme.ink,"
                      " Theme.bone, Theme.nsPink]\n}",
                      QUrl(QStringLiteral("qrc:/ThemeTests.qml")));
    // The created object is owned here and deleted at the end of the test.
    std::unique_ptr<QObject> object(component.create());
    ASSERT_TRUE(object) << component.errorString().toStdString();
    const QVariantList colours = object->property("colours").toList();
    ASSERT_EQ(colours.size(), std::size(palette));
    for (size_t i = 0; i < std::size(palette); ++i)
        EXPECT_EQ(colours[i].value<QColor>(), palette[i].colour()) << palette[i].name;
}
