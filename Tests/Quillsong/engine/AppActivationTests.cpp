#include "Quillsong/engine/AppActivation.h"
#include "Support/FakeAppShell.h"
#include "Support/VirtualScheduler.h"

#include <gtest/gtest.h>

using Policy = AppShell::ActivationPolicy;

TEST(AppActivation, ChecksOnlyAfterTheClosingHandlerReturned) {
    VirtualScheduler scheduler;
    FakeAppShell shell;
    shell.setActivationPolicy(Policy::Regular);
    shell.visibleWindows = 1; // the window that is closing still reports itself visible
    AppActivation::revertIfNoVisibleWindows(scheduler, shell);
    EXPECT_EQ(shell.activationPolicy(), Policy::Regular);
    shell.visibleWindows = 0; // now it has gone
    scheduler.runUntilIdle();
    EXPECT_EQ(shell.activationPolicy(), Policy::Accessory);
}

TEST(AppActivation, AnotherVisibleWindowKeepsTheRegularPolicy) {
    VirtualScheduler scheduler;
    FakeAppShell shell;
    shell.setActivationPolicy(Policy::Regular);
    shell.visibleWindows = 2; // Settings and Statistics open

    shell.visibleWindows = 1; // Settings closes
    AppActivation::revertIfNoVisibleWindows(scheduler, shell);
    scheduler.runUntilIdle();
    EXPECT_EQ(shell.activationPolicy(), Policy::Regular);

    shell.visibleWindows = 0; // Statistics closes: the last one
    AppActivation::revertIfNoVisibleWindows(scheduler, shell);
    scheduler.runUntilIdle();
    EXPECT_EQ(shell.activationPolicy(), Policy::Accessory);
}
