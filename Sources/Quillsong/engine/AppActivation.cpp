/*
 * Checks the windows' visibility one main-queue turn later, not when called; if none is visible,
 * sets the accessory policy.
 */
#include "Quillsong/engine/AppActivation.h"

#include "Platform/AppShell.h"
#include "Platform/Scheduler.h"

namespace AppActivation {

void revertIfNoVisibleWindows(Scheduler& scheduler, AppShell& shell) {
    scheduler.post([&shell] {
        if (!shell.hasVisibleWindows())
            shell.setActivationPolicy(AppShell::ActivationPolicy::Accessory);
    });
}

} // namespace AppActivation
