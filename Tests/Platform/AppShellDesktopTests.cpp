#include "Platform/linux/QtAppShell.h"

#include "Support/Desktop.h"

#include <QWindow>
#include <gtest/gtest.h>

// Real windows on the test desktop: a visible non-activating panel counts as a visible window.
TEST(QtAppShell, VisibleWindowsIncludeAFloatingPanel) {
    QUILLSONG_REQUIRE_DESKTOP();
    QtAppShell shell;
    EXPECT_FALSE(shell.hasVisibleWindows());
    QWindow panel;
    panel.setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                   Qt::WindowDoesNotAcceptFocus);
    panel.resize(200, 80);
    panel.show();
    waitUntil([&] { return panel.isExposed(); });
    EXPECT_TRUE(shell.hasVisibleWindows());
    panel.hide();
    EXPECT_FALSE(shell.hasVisibleWindows());
}

// Opening a window while another of ours has the focus: the window is made key first, then the application
// is activated, which must leave the focus with the window just opened.
TEST(QtAppShell, ActivatingKeepsTheFocusOnTheWindowJustMadeKey) {
    QUILLSONG_REQUIRE_DESKTOP();
    QtAppShell shell;
    QWindow opened, other; // created in this order, so the older window comes first in the window list
    opened.resize(200, 100);
    other.resize(200, 100);
    ASSERT_TRUE(showFocused(opened));
    ASSERT_TRUE(showFocused(other));

    opened.raise();
    opened.requestActivate();
    shell.activate();

    EXPECT_TRUE(waitUntil([&] { return opened.isActive(); }));
    waitUntil([] { return false; }, 300); // a later focus change would show here
    EXPECT_TRUE(opened.isActive());
    EXPECT_FALSE(other.isActive());
}
