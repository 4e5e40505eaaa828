#pragma once

#include "Platform/MicrophoneAuthorization.h"

#include <QList>
#include <optional>

// A microphone decision the test sets. Requests wait until the test answers them (as a user would, later),
// unless answerAtOnce holds the answer; an answer also becomes the decision, as the system records it.
class FakeMicrophoneAuthorization final : public MicrophoneAuthorization {
public:
    Status status() const override { return current; }
    void request(std::function<void(bool granted)> answer) override {
        ++requests;
        if (answerAtOnce) {
            decide(*answerAtOnce);
            answer(*answerAtOnce);
            return;
        }
        pending.append(std::move(answer));
    }

    // Answers the oldest waiting request; false when none waits.
    bool answer(bool granted) {
        if (pending.isEmpty())
            return false;
        auto next = pending.takeFirst();
        decide(granted);
        next(granted);
        return true;
    }

    Status current = Status::NotDetermined;
    std::optional<bool> answerAtOnce;
    int requests = 0;
    QList<std::function<void(bool)>> pending;

private:
    void decide(bool granted) { current = granted ? Status::Authorized : Status::Denied; }
};
