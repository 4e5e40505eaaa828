#pragma once

#include <functional>

// Whether this program may record from the microphone, as the system decides it.
class MicrophoneAuthorization {
public:
    enum class Status { Authorized, Denied, Restricted, NotDetermined };

    virtual ~MicrophoneAuthorization() = default;

    // The current decision; never asks the user.
    virtual Status status() const = 0;
    // Asks the user (when the system has such a question). answer is called exactly once with whether access
    // was granted, possibly on another thread and possibly before request() returns.
    virtual void request(std::function<void(bool granted)> answer) = 0;
};
