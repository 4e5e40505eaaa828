/*
 * Every call is counted, failing ones included, and the error pointer may be null. A non-empty
 * error text fails the call and leaves current as it was. Otherwise registering sets afterRegister
 * and unregistering sets NotRegistered.
 */
#include "Support/FakeLoginItemService.h"

LoginItemService::Status FakeLoginItemService::status() const {
    return current;
}

bool FakeLoginItemService::registerItem(QString* error) {
    ++registerCalls;
    if (!registerError.isEmpty()) {
        if (error)
            *error = registerError;
        return false;
    }
    current = afterRegister;
    return true;
}

bool FakeLoginItemService::unregisterItem(QString* error) {
    ++unregisterCalls;
    if (!unregisterError.isEmpty()) {
        if (error)
            *error = unregisterError;
        return false;
    }
    current = Status::NotRegistered;
    return true;
}
