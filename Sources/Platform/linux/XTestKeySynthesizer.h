#pragma once

#include "Platform/KeySynthesizer.h"
#include "Platform/Scheduler.h"

#include <deque>
#include <map>
#include <set>
#include <vector>

struct _XDisplay;

// Keystrokes through the XTEST extension, on a connection of its own to the X display.
//
// A character that the current layout has on the first or shifted level of a key is typed on that key, the
// way the user would type it. Any other character goes through a spare keycode (one with no symbol at all in
// the keyboard map): its keysym is put on that keycode, on both shift levels so that no receiver turns it
// into the other case, and the keycode is pressed. Receivers look a keysym up when they handle the event, not
// when it was sent, so a spare keycode gets a new keysym only after a pause that lets them catch up, and its
// empty map back only a second after the last keystroke; between two pauses each spare keycode carries one
// character. Every keyboard-map change makes every X client reload its map, which is why the layout's own
// keys come first. The keycode of the § key, which the program's key tap grabs, is never used.
//
// Modifier keys the user still holds are released for the length of each keystroke and pressed again right
// after, so the paste chord carries exactly Control (Control and Shift in a terminal emulator that pastes
// with Ctrl+Shift+V, known by the WM_CLASS of the focused window when the chord goes out) and typed text only
// the Shift a character needs.
class XTestKeySynthesizer final : public KeySynthesizer {
public:
    // Opens the display named by $DISPLAY; without it (or without XTEST) every keystroke is dropped, which
    // the system log says once.
    explicit XTestKeySynthesizer(Scheduler& scheduler);
    ~XTestKeySynthesizer() override;
    XTestKeySynthesizer(const XTestKeySynthesizer&) = delete;
    XTestKeySynthesizer& operator=(const XTestKeySynthesizer&) = delete;

    bool isAvailable() const { return display_ != nullptr; }
    // Whether anything is still queued or a spare keycode still carries a keysym of ours (tests).
    bool isIdle() const { return queue_.empty() && mapped_.empty(); }

    void pasteChord(std::function<void(quint64 window)> posted = {}) override;
    void deleteBackward() override;
    void typeText(const QString& text) override;
    quint64 focusedWindow() override;

    // The pause between giving a spare keycode to a character and giving it to another one. A receiver busy
    // for longer than this may still read the wrong character, so a text reuses keycodes across batches where
    // it can.
    static constexpr Scheduler::Duration settleTime{50};
    // How long our keysyms stay on the spare keycodes after the last keystroke. Nothing else uses those
    // keycodes, so there is no hurry, and a slow receiver gets all the time it needs.
    static constexpr Scheduler::Duration restoreDelay{1000};

private:
    struct Action {
        enum class Kind { Chord, Backspace, Text } kind;
        std::vector<unsigned long> keysyms; // Text only
        size_t next = 0;
        std::function<void(quint64 window)> posted = {}; // Chord only
    };

    void enqueue(Action action);
    void run();
    bool typeSome(Action& action);
    struct Stroke {
        unsigned keycode;
        bool shift;
    };
    std::map<unsigned long, Stroke> layoutKeys();
    void tapWithoutModifiers(const std::vector<Stroke>& strokes, bool holdFirst);
    std::vector<unsigned> spareKeycodes();
    void mapKeycode(unsigned keycode, unsigned long keysym);
    void scheduleRestore();
    void restoreSpareKeycodes();
    void drainEvents();

    Scheduler& scheduler_;
    _XDisplay* display_ = nullptr;
    std::deque<Action> queue_;
    bool pausing_ = false;
    Scheduler::TimerId pauseTimer_ = Scheduler::NoTimer;
    Scheduler::TimerId restoreTimer_ = Scheduler::NoTimer;
    // Spare keycodes that carry a keysym of ours, and those pressed since the last pause.
    std::map<unsigned, unsigned long> mapped_;
    std::set<unsigned> usedSincePause_;
    Scheduler::Duration lastSpareUse_{0};
};
