#include "Quillsong/engine/AppActivation.h"

#include "Platform/AppShell.h"
#include "Platform/Scheduler.h"
#include "Platform/SystemLog.h"

namespace AppActivation {
namespace {
Scheduler* installedScheduler = nullptr;
AppShell* installedShell = nullptr;
} // namespace

void install(Scheduler& scheduler, AppShell& shell) {
    installedScheduler = &scheduler;
    installedShell = &shell;
}

void revertIfNoVisibleWindows() {
    if (!installedScheduler || !installedShell) {
        SystemLog::write(QStringLiteral("AppActivation used before the application was set up"));
        return;
    }
    revertIfNoVisibleWindows(*installedScheduler, *installedShell);
}

void revertIfNoVisibleWindows(Scheduler& scheduler, AppShell& shell) {
    scheduler.post([&shell] {
        if (!shell.hasVisibleWindows())
            shell.setActivationPolicy(AppShell::ActivationPolicy::Accessory);
    });
}

} // namespace AppActivation
