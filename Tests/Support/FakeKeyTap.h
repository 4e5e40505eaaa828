#pragma once

#include "Platform/KeyTap.h"

#include <memory>

// A key tap driven by the test: it delivers the events the test makes up and records what the tap was asked.
// Taps come from a FakeKeyTapFactory, which can refuse them and keeps count of the taps still alive.
class FakeKeyTap final : public KeyTap {
public:
    struct Shared {
        bool refuseStart = false; // start() fails, as when the system refuses to create the tap
        Refusal refusal;          // what a refused start says (by default: a permission, no reason given)
        int created = 0;
        int alive = 0;
        FakeKeyTap* newest = nullptr; // the newest tap still alive
    };

    explicit FakeKeyTap(std::shared_ptr<Shared> shared);
    ~FakeKeyTap() override;

    bool start(Callback callback) override;
    Refusal refusal() const override { return shared_->refusal; }
    void enable() override { ++enableCount; }

    // Delivers one event as the system would; returns the callback's verdict (Pass when not started).
    Verdict deliver(const KeyTapEvent& event);
    Verdict keyDown(int keyCode = SectionKeyCode, unsigned modifiers = 0, std::uint64_t userData = 0);
    Verdict keyUp(int keyCode = SectionKeyCode, unsigned modifiers = 0, std::uint64_t userData = 0);

    bool isStarted() const { return static_cast<bool>(callback_); }
    int enableCount = 0;

private:
    std::shared_ptr<Shared> shared_;
    Callback callback_;
};

class FakeKeyTapFactory {
public:
    KeyTapFactory factory();
    FakeKeyTap::Shared& state() { return *shared_; }
    FakeKeyTap* newest() const { return shared_->newest; }

private:
    std::shared_ptr<FakeKeyTap::Shared> shared_ = std::make_shared<FakeKeyTap::Shared>();
};
