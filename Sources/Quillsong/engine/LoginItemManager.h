#pragma once

class LoginItemService;

// Switches the application's launch at login on or off.
namespace LoginItemManager {

// Registers (enabled) or unregisters the application's login item unless it is already in that state, and
// returns whether it is enabled afterwards, as the service reports it. A refusal is written to the system
// log ("login item toggle failed: …") and goes no further. Main thread.
bool setEnabled(LoginItemService& service, bool enabled);

} // namespace LoginItemManager
