#pragma once

#include "Platform/LoginItemService.h"

#include <QString>

// A login-item service whose answers the test sets: by default registering enables and unregistering
// disables; a refusal (an error text) or a status the call leads to (e.g. RequiresApproval) can be scripted.
class FakeLoginItemService final : public LoginItemService {
public:
    explicit FakeLoginItemService(Status initial = Status::NotRegistered) : current(initial) {}

    Status status() const override;
    bool registerItem(QString* error) override;
    bool unregisterItem(QString* error) override;

    Status current;
    // When set, the call fails with this description and the status stays as it is.
    QString registerError;
    QString unregisterError;
    // The status a successful registration leads to.
    Status afterRegister = Status::Enabled;
    int registerCalls = 0;
    int unregisterCalls = 0;
};
