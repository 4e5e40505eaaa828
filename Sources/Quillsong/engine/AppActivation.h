#pragma once

class Scheduler;
class AppShell;

// Hands the application back to the accessory policy once none of its windows is visible any more.
namespace AppActivation {

// The program's scheduler and application object, set once by main before any window exists.
void install(Scheduler& scheduler, AppShell& shell);

// Checks on the main queue, after the closing window has gone, whether any window is still visible; if none
// is, the policy becomes accessory. Returns at once.
void revertIfNoVisibleWindows();
void revertIfNoVisibleWindows(Scheduler& scheduler, AppShell& shell);

} // namespace AppActivation
