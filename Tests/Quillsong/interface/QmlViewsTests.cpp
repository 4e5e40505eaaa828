/*
 * Tests QML loading through QmlViews' shared engine. The cases cover a module view with theme
 * colours and symbols, the refusal of missing components and of non-window components with one log
 * line each, and QML warnings failing the running test. They also check the Style values and
 * SymbolIcon's validity and drawing. createInline compiles QML text against the same engine with
 * the module imported, so inline objects see what real views see.
 */
#include "Platform/SystemLog.h"
#include "Quillsong/interface/QmlViews.h"
#include "Quillsong/interface/SymbolIcon.h"
#include "Quillsong/interface/Theme.h"
#include "Support/QmlTesting.h"

#include <QFont>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace {

// Prepends the QtQuick and Quillsong.Views imports and gives the text a qrc base URL. On a create
// error it records a non-fatal failure with the error string and returns null. The caller owns the
// object.
std::unique_ptr<QObject> createInline(const QByteArray& body) {
    QQmlComponent component(&QmlViews::engine());
    component.setData("import QtQuick\nimport Quillsong.Views\n" + body,
                      QUrl(QStringLiteral("qrc:/Inline.qml")));
    std::unique_ptr<QObject> object(component.create());
    EXPECT_TRUE(object) << component.errorString().toStdString();
    return object;
}

} // namespace

TEST(QmlViews, AViewOfTheModuleLoadsWithThemeColoursAndSymbols) {
    auto view = QmlViews::createView(testViewUrl(QStringLiteral("StyleGallery")));
    ASSERT_TRUE(view);
    QQuickItem* root = view->rootObject();
    ASSERT_TRUE(root);
    EXPECT_EQ(root->objectName(), "styleGallery");

    QObject* pink = findQmlObject(root, QStringLiteral("swatch.pink"));
    ASSERT_TRUE(pink);
    EXPECT_EQ(pink->property("color").value<QColor>(), Theme::pink());

    for (const char* name : {"checkmark", "doc.on.doc", "xmark", "trash"}) {
        auto* symbol = qobject_cast<SymbolIcon*>(findQmlObject(root, QStringLiteral("symbol.") + name));
        ASSERT_TRUE(symbol) << name;
        EXPECT_EQ(symbol->name(), name);
        EXPECT_TRUE(symbol->isValid()) << name;
        EXPECT_TRUE(qmlVisible(symbol));
    }
    EXPECT_EQ(qmlText(findQmlObject(root, QStringLiteral("style.headline"))),
              QStringLiteral("headline — 1,234 words in 3m 07s"));
    // The view takes the size of its root item.
    EXPECT_EQ(view->size(), QSize(int(root->width()), int(root->height())));
}

TEST(QmlViews, AMissingComponentGivesNothingAndOneLogLine) {
    SystemLog::Capture log;
    EXPECT_FALSE(QmlViews::createView(QStringLiteral("NoSuchView")));
    EXPECT_FALSE(QmlViews::createWindow(QStringLiteral("NoSuchView")));
    // Each failed call logs one line, so the two calls give exactly two.
    EXPECT_EQ(log.lines().size(), 2);
    EXPECT_TRUE(log.contains(QStringLiteral("view NoSuchView failed to load")));
}

TEST(QmlViews, AComponentThatIsNotAWindowIsRefusedAsAWindow) {
    SystemLog::Capture log;
    // StyleGallery's root is an item, so it loads as a view but is refused as a window.
    EXPECT_FALSE(QmlViews::createWindow(testViewUrl(QStringLiteral("StyleGallery"))));
    EXPECT_TRUE(log.contains(QStringLiteral("view StyleGallery is not a window")));
}

TEST(QmlViews, AQmlWarningFailsTheRunningTest) {
    // Inside EXPECT_NONFATAL_FAILURE the QML warning becomes a test failure. Both a binding loop
    // and an undefined name are caught this way.
    EXPECT_NONFATAL_FAILURE(createInline("Item { width: height + 1; height: width + 1 }"),
                            "Binding loop detected");
    EXPECT_NONFATAL_FAILURE(createInline("Item { width: noSuchId.width }"), "noSuchId is not defined");
}

TEST(Style, TextStylesAndColoursHaveTheirValues) {
    auto style =
        createInline("QtObject {\n"
                     "  property var fonts: [Style.largeTitle, Style.title1, Style.title2, Style.title3,"
                     "    Style.headline, Style.body, Style.callout, Style.subheadline, Style.footnote,"
                     "    Style.caption, Style.caption2]\n"
                     "  property color primary: Style.primaryLabel\n"
                     "  property color secondary: Style.secondaryLabel\n"
                     "  property color tertiary: Style.tertiaryLabel\n"
                     "  property var system: [Style.systemGray, Style.red, Style.orange, Style.yellow,"
                     "    Style.ultraThinMaterial]\n"
                     "  property real capsule: Style.capsuleRadius(28)\n"
                     "  property font roundedBody: Style.rounded(Style.body)\n"
                     "}");
    ASSERT_TRUE(style);
    const QVariantList fonts = style->property("fonts").toList();
    // One entry per font in the fonts list above, in the same order: pixel size, then weight.
    const std::pair<int, int> expected[] = {{26, QFont::Normal}, {22, QFont::Normal}, {17, QFont::Normal},
                                            {15, QFont::Normal}, {13, QFont::Bold},   {13, QFont::Normal},
                                            {12, QFont::Normal}, {11, QFont::Normal}, {10, QFont::Normal},
                                            {10, QFont::Normal}, {10, QFont::Medium}};
    ASSERT_EQ(fonts.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const QFont font = fonts[i].value<QFont>();
        EXPECT_EQ(font.pixelSize(), expected[i].first) << i;
        EXPECT_EQ(font.weight(), expected[i].second) << i;
    }

    const QColor primary = style->property("primary").value<QColor>();
    const QColor secondary = style->property("secondary").value<QColor>();
    const QColor tertiary = style->property("tertiary").value<QColor>();
    // Secondary and tertiary are the primary colour at alpha 0.5 and 0.26.
    EXPECT_EQ(secondary.rgb(), primary.rgb());
    EXPECT_NEAR(secondary.alphaF(), 0.5, 0.005);
    EXPECT_EQ(tertiary.rgb(), primary.rgb());
    EXPECT_NEAR(tertiary.alphaF(), 0.26, 0.005);

    const QVariantList system = style->property("system").toList();
    ASSERT_EQ(system.size(), 5);
    EXPECT_EQ(system[0].value<QColor>(), QColor(0x8E, 0x8E, 0x93));
    EXPECT_EQ(system[1].value<QColor>(), QColor(0xFF, 0x3B, 0x30));
    EXPECT_EQ(system[2].value<QColor>(), QColor(0xFF, 0x95, 0x00));
    EXPECT_EQ(system[3].value<QColor>(), QColor(0xFF, 0xCC, 0x00));
    const QColor material = system[4].value<QColor>();
    // The thin material is white at alpha 0.35.
    EXPECT_EQ(material.rgb(), QColor(Qt::white).rgb());
    EXPECT_NEAR(material.alphaF(), 0.35, 0.005);

    // capsuleRadius(28) is 14, half of its argument.
    EXPECT_DOUBLE_EQ(style->property("capsule").toDouble(), 14.0);
    // rounded() keeps body's 13-pixel size.
    EXPECT_EQ(style->property("roundedBody").value<QFont>().pixelSize(), 13);
}

TEST(SymbolIcon, AnUnknownNameDrawsNothingAndSaysSo) {
    SystemLog::Capture log;
    // A name with path segments is treated as an unknown symbol: the icon is invalid and the name
    // is logged.
    auto icon = createInline("SymbolIcon { name: \"../../etc/passwd\" }");
    ASSERT_TRUE(icon);
    EXPECT_FALSE(icon->property("valid").toBool());
    EXPECT_TRUE(log.contains(QStringLiteral("unknown symbol: ../../etc/passwd")));

    // Setting a known name afterwards makes the icon valid again.
    icon->setProperty("name", QStringLiteral("trash"));
    EXPECT_TRUE(icon->property("valid").toBool());
}

TEST(SymbolIcon, IsDrawnInItsColour) {
    // A 32×32 white window with a full-size xmark in pinkDeep.
    QQuickWindow window;
    window.resize(32, 32);
    window.setColor(Qt::white);
    SymbolIcon icon(window.contentItem());
    icon.setName(QStringLiteral("xmark"));
    icon.setColor(Theme::pinkDeep());
    icon.setSize(QSizeF(32, 32));
    const QImage image = window.grabWindow();
    ASSERT_FALSE(image.isNull());
    // The centre of the cross is fully covered by both strokes.
    const QColor centre = image.pixelColor(image.width() / 2, image.height() / 2);
    // Each channel may differ from pinkDeep by at most 2.
    EXPECT_NEAR(centre.red(), Theme::pinkDeep().red(), 2);
    EXPECT_NEAR(centre.green(), Theme::pinkDeep().green(), 2);
    EXPECT_NEAR(centre.blue(), Theme::pinkDeep().blue(), 2);
    // A corner is left alone.
    EXPECT_EQ(image.pixelColor(1, 1), QColor(Qt::white));
}
