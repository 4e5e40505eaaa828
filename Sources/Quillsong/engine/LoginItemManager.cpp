/*
 * Moves the login item to the requested state with at most one register or unregister call, and
 * logs a refusal.
 */
#include "Quillsong/engine/LoginItemManager.h"

#include "Platform/LoginItemService.h"
#include "Platform/SystemLog.h"

namespace LoginItemManager {

bool setEnabled(LoginItemService& service, bool enabled) {
    using Status = LoginItemService::Status;
    const Status status = service.status();
    QString error;
    bool ok = true;
    if (enabled && status != Status::Enabled)
        ok = service.registerItem(&error);
    else if (!enabled && status == Status::Enabled)
        ok = service.unregisterItem(&error);
    if (!ok)
        SystemLog::write(QStringLiteral("login item toggle failed: ") + error);
    // The status is read again rather than taken from ok, so the caller gets what the service
    // reports even when a call succeeded without reaching that state.
    return service.status() == Status::Enabled;
}

} // namespace LoginItemManager
