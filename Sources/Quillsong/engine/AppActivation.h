#pragma once

class Scheduler;
class AppShell;

// Hands the application back to the accessory policy once none of its windows is visible any more.
namespace AppActivation {

// Checks on the main queue, after the closing window has gone, whether any window is still visible; if none
// is, the policy becomes accessory. Returns at once. The window controllers call it with the program's
// scheduler and application object, which they are handed.
void revertIfNoVisibleWindows(Scheduler& scheduler, AppShell& shell);

} // namespace AppActivation
