#pragma once

// Whether this program may watch the keyboard and post keystrokes to other applications (the § key tap and
// the paste need both).
class AccessibilityTrust {
public:
    virtual ~AccessibilityTrust() = default;

    // prompt: let the system ask the user to grant the trust when it is missing (where the system has such a
    // question). The answer is the state at the moment of the call.
    virtual bool isTrusted(bool prompt) = 0;
};
