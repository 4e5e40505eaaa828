#pragma once

#include "Platform/MicrophoneAuthorization.h"

// Linux desktops grant no per-application microphone access: every program that reaches the sound server
// may record, so the answer is always yes.
class LinuxMicrophoneAuthorization final : public MicrophoneAuthorization {
public:
    Status status() const override { return Status::Authorized; }
    void request(std::function<void(bool granted)> answer) override {
        if (answer)
            answer(true);
    }
};
