#pragma once

#include "Platform/KeyTap.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class Scheduler;

// What a held § key stands for; it is the program's only hotkey.
enum class HotkeyBinding { compressPrompt };

enum class HotkeyEvent { pressed, released };

// Catches the § key system-wide through a key tap, tracks whether it is held, and reports each change to the
// handler on the main thread. Every § event is swallowed, so no application ever receives §; every other key,
// and every keystroke the program synthesises itself, passes untouched.
class HotkeyManager {
public:
    using Handler = std::function<void(HotkeyBinding, HotkeyEvent)>;

    // Installs nothing: the tap is made and started by start().
    HotkeyManager(KeyTapFactory makeTap, Scheduler& scheduler, Handler handler);
    // Removes a started tap first, since its callback refers to this manager.
    ~HotkeyManager();
    HotkeyManager(const HotkeyManager&) = delete;
    HotkeyManager& operator=(const HotkeyManager&) = delete;

    // Installs and enables the tap; false when the system refuses it, in which case nothing is kept, the
    // manager stays inert and refusal() says why. Main thread, once per manager.
    bool start();
    const KeyTap::Refusal& refusal() const { return refusal_; }

    // Told, in a later turn of the main loop, when the started tap loses § or gets it back: why it is lost,
    // or an empty reason once § works again. Set before start().
    std::function<void(const QString& reason)> onAvailabilityChange;

    // The tracker, as far as the tap has seen.
    bool isSectionDown() const { return isSectionDown_; }
    std::optional<HotkeyBinding> activeBinding() const { return activeBinding_; }
    // When the § press that began the current hold, or the last one, happened (KeyTapEvent::time; 0 before
    // any): a window shown in answer to that press hands it to the window system.
    std::uint64_t pressTime() const { return pressTime_; }
    bool isStarted() const { return eventTap_ != nullptr; }

private:
    KeyTap::Verdict handle(const KeyTapEvent& event);
    void updateActivation();

    KeyTapFactory makeTap_;
    Scheduler& scheduler_;
    std::unique_ptr<KeyTap> eventTap_;
    KeyTap::Refusal refusal_;
    bool isSectionDown_ = false;
    std::uint64_t pressTime_ = 0;
    std::optional<HotkeyBinding> activeBinding_;
    const Handler handler_;
};
