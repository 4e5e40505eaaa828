/*
 * Needs a real desktop and is skipped otherwise. It shows the StyleGallery view with a title and
 * the application icon, waits until it is exposed, then saves screenshots of the whole view and of
 * one symbol item. It also checks that the icon yields a 64-pixel pixmap.
 */
#include "Quillsong/interface/QmlViews.h"
#include "Support/Desktop.h"
#include "Support/QmlTesting.h"
#include "Support/Screenshot.h"

#include <QFileInfo>
#include <QImage>
#include <QQuickItem>
#include <QQuickView>
#include <gtest/gtest.h>

TEST(QmlViewsDesktop, TheStyleGalleryShowsAndLeavesAScreenshot) {
    QUILLSONG_REQUIRE_DESKTOP();
    auto view = QmlViews::createView(testViewUrl(QStringLiteral("StyleGallery")));
    ASSERT_TRUE(view);
    view->setTitle(QStringLiteral("Quillsong styles"));
    view->setIcon(QmlViews::applicationIcon());
    view->show();
    ASSERT_TRUE(waitUntil([&] { return view->isExposed(); }));

    const QString path = saveScreenshot(*view, QStringLiteral("style-gallery"));
    ASSERT_FALSE(path.isEmpty());
    const QImage written(path);
    // The image is in device pixels; a 400×300 view at ratio 2 gives an 800×600 file.
    EXPECT_EQ(written.size(), view->size() * view->devicePixelRatio());

    auto* symbols =
        qobject_cast<QQuickItem*>(findQmlObject(view->rootObject(), QStringLiteral("symbol.trash")));
    ASSERT_TRUE(symbols);
    EXPECT_FALSE(saveScreenshot(*symbols, QStringLiteral("symbol-trash")).isEmpty());
    EXPECT_FALSE(QmlViews::applicationIcon().pixmap(64, 64).isNull());
}
