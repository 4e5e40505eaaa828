#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

// The value every keystroke the program synthesises carries, so that the key tap lets our own keystrokes
// pass. X11 events carry no user data: there our keystrokes stay out of the tap because the key synthesiser
// never types on the keycode the tap holds, and the tap reports a userData of 0.
constexpr std::uint64_t SyntheticEventMarker = 0x544F42424C45;

// One event as a key tap sees it.
struct KeyTapEvent {
    enum class Type {
        KeyDown, // also every auto-repeat of a held key
        KeyUp,
        // The system switched the tap off (a slow callback, or user input); it stays off until enable().
        DisabledByTimeout,
        DisabledByUserInput,
    };
    // Modifier flags held with the key.
    enum Modifier : unsigned { Shift = 1u << 0, Control = 1u << 1, Option = 1u << 2, Command = 1u << 3 };

    Type type = Type::KeyDown;
    int keyCode = 0;            // virtual key code; KeyTap::SectionKeyCode is the § key
    unsigned modifiers = 0;     // Modifier flags
    std::uint64_t userData = 0; // the event source's user data (SyntheticEventMarker for our own keystrokes)
    // When it happened, by the window system's input clock (milliseconds of the X server's time on X11); 0
    // when unknown. A window shown in answer to the key gives it to AppShell::activateForInput.
    std::uint64_t time = 0;
};

// A system-wide keyboard tap: it sees key events before any application does and decides, per event, whether
// the event goes on to the application or is swallowed. The callback runs on the main thread.
//
// A tap may only see the keys it can take. The X11 tap sees the § key alone (and takes every event of it from
// the applications, whatever the verdict); the other keys go to the applications without passing through it.
class KeyTap {
public:
    // The ISO section key (§, left of 1 on Nordic and Mac ISO layouts).
    static constexpr int SectionKeyCode = 10;

    enum class Verdict { Pass, Swallow };
    using Callback = std::function<Verdict(const KeyTapEvent&)>;

    // Why a start was refused. A missing permission is for the user to grant; anything else (a layout
    // without the key, another program holding it) no permission can mend, and is told as it is.
    struct Refusal {
        QString reason;         // a few words for the user and the log: "the keyboard layout has no § key"
        bool permission = true; // the system withholds the trust to watch the keyboard
    };

    // Destroying a started tap removes it: the callback is never called afterwards.
    virtual ~KeyTap() = default;

    // Installs and enables the tap. Returns false when the system refuses to create it; refusal() then says
    // why, and nothing stays installed. Main thread, once per tap.
    virtual bool start(Callback callback) = 0;
    // Why the start was refused; meaningless before a refused start.
    virtual Refusal refusal() const = 0;
    // Switches the tap back on after a Disabled… notification.
    virtual void enable() = 0;

    // A started tap whose key goes away (a layout switched to one without it, another program taking it) or
    // comes back says so here, on the main thread: why it is lost, in the words of a Refusal, or an empty
    // reason once it works again. Set before start().
    std::function<void(const QString& reason)> onAvailabilityChange;
};

// Makes a new, not yet started tap.
using KeyTapFactory = std::function<std::unique_ptr<KeyTap>()>;
