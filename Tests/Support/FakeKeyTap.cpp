/*
 * Every tap updates the Shared block it gets from its factory, and the factory's lambda and each
 * tap hold that block by shared_ptr, so the counters outlive the taps. A new tap becomes newest. A
 * destroyed tap clears newest only if newest still points at it, so after the newest tap dies
 * newest is null even while older taps live.
 */
#include "Support/FakeKeyTap.h"

FakeKeyTap::FakeKeyTap(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {
    ++shared_->created;
    ++shared_->alive;
    shared_->newest = this;
}

FakeKeyTap::~FakeKeyTap() {
    --shared_->alive;
    if (shared_->newest == this)
        shared_->newest = nullptr;
}

bool FakeKeyTap::start(Callback callback) {
    // A refused start stores no callback, so the tap stays unstarted and deliver returns Pass.
    if (shared_->refuseStart)
        return false;
    callback_ = std::move(callback);
    return true;
}

KeyTap::Verdict FakeKeyTap::deliver(const KeyTapEvent& event) {
    return callback_ ? callback_(event) : Verdict::Pass;
}

KeyTap::Verdict FakeKeyTap::keyDown(int keyCode, unsigned modifiers, std::uint64_t userData) {
    return deliver({KeyTapEvent::Type::KeyDown, keyCode, modifiers, userData});
}

KeyTap::Verdict FakeKeyTap::keyUp(int keyCode, unsigned modifiers, std::uint64_t userData) {
    return deliver({KeyTapEvent::Type::KeyUp, keyCode, modifiers, userData});
}

KeyTapFactory FakeKeyTapFactory::factory() {
    return [shared = shared_]() -> std::unique_ptr<KeyTap> { return std::make_unique<FakeKeyTap>(shared); };
}
