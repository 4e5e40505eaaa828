#pragma once

#include <QString>

// The system's record of whether the application starts when the user logs in.
class LoginItemService {
public:
    enum class Status {
        NotRegistered,    // no login item
        Enabled,          // the application starts at login
        RequiresApproval, // registered, but the user still has to allow it
        NotFound,         // the service cannot find the application
    };

    virtual ~LoginItemService() = default;

    virtual Status status() const = 0;
    // Each returns false on failure and then describes it in error (when given), as the user should read it.
    virtual bool registerItem(QString* error) = 0;
    virtual bool unregisterItem(QString* error) = 0;
};
