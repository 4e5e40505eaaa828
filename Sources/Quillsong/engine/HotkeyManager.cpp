#include "Quillsong/engine/HotkeyManager.h"

#include "Platform/Scheduler.h"

HotkeyManager::HotkeyManager(KeyTapFactory makeTap, Scheduler& scheduler, Handler handler)
    : makeTap_(std::move(makeTap)), scheduler_(scheduler), handler_(std::move(handler)) {}

HotkeyManager::~HotkeyManager() {
    // The tap's callback points at this manager: remove the tap before anything else goes.
    eventTap_.reset();
}

bool HotkeyManager::start() {
    if (eventTap_ || !makeTap_)
        return false;
    auto tap = makeTap_();
    if (!tap)
        return false;
    tap->onAvailabilityChange = [&scheduler = scheduler_,
                                 told = onAvailabilityChange](const QString& reason) {
        scheduler.post([told, reason] {
            if (told)
                told(reason);
        });
    };
    if (!tap->start([this](const KeyTapEvent& event) { return handle(event); })) {
        refusal_ = tap->refusal();
        return false; // a refused tap is dropped here: nothing stays installed
    }
    eventTap_ = std::move(tap);
    return true;
}

KeyTap::Verdict HotkeyManager::handle(const KeyTapEvent& event) {
    using Type = KeyTapEvent::Type;
    if (event.type == Type::DisabledByTimeout || event.type == Type::DisabledByUserInput) {
        // Switched off by the system: back on at once. The key state stays as it was; a release missed
        // meanwhile is made good by the next press and release of §.
        if (eventTap_)
            eventTap_->enable();
        return KeyTap::Verdict::Pass;
    }
    if (event.userData == SyntheticEventMarker)
        return KeyTap::Verdict::Pass; // our own keystrokes, whatever their key
    if ((event.type == Type::KeyDown || event.type == Type::KeyUp) &&
        event.keyCode == KeyTap::SectionKeyCode) {
        // Modifiers and auto-repeat are not looked at: Shift-§ is §, and a repeat equals the state already
        // held.
        const bool down = event.type == Type::KeyDown;
        if (down != isSectionDown_) {
            isSectionDown_ = down;
            if (down)
                pressTime_ = event.time;
            updateActivation();
        }
        return KeyTap::Verdict::Swallow;
    }
    return KeyTap::Verdict::Pass;
}

void HotkeyManager::updateActivation() {
    const std::optional<HotkeyBinding> desired =
        isSectionDown_ ? std::optional(HotkeyBinding::compressPrompt) : std::nullopt;
    if (desired == activeBinding_)
        return;
    // The handler runs in a later turn of the main loop, never inside the tap callback; each block carries
    // its own copy of the handler and the binding, so it is independent of this manager's lifetime.
    if (activeBinding_) {
        scheduler_.post([handler = handler_, old = *activeBinding_] {
            if (handler)
                handler(old, HotkeyEvent::released);
        });
    }
    if (isSectionDown_) {
        scheduler_.post([handler = handler_] {
            if (handler)
                handler(HotkeyBinding::compressPrompt, HotkeyEvent::pressed);
        });
    }
    activeBinding_ = desired;
}
