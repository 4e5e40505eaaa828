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
    panel.setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
    panel.resize(200, 80);
    panel.show();
    waitUntil([&] { return panel.isExposed(); });
    EXPECT_TRUE(shell.hasVisibleWindows());
    panel.hide();
    EXPECT_FALSE(shell.hasVisibleWindows());
}
