/*
 * Checks that the test desktop counts as trusted, and that asking again gives the same answer.
 */
#include "Platform/linux/X11AccessibilityTrust.h"
#include "Support/Desktop.h"

#include <gtest/gtest.h>

TEST(X11AccessibilityTrustDesktop, TheTestDesktopHasXtestAndXkb) {
    QUILLSONG_REQUIRE_DESKTOP();
    X11AccessibilityTrust trust;
    EXPECT_TRUE(trust.isTrusted(false));
    EXPECT_TRUE(trust.isTrusted(false)); // kept
}
