#pragma once

#include "Platform/KeyTap.h"

#include <memory>

class QSocketNotifier;
struct _XDisplay;
union _XEvent;

// The § key tap of an X11 session, on its own X connection, served on the main thread.
//
// It grabs the keycode whose unshifted symbol is `section` in the current layout, with any modifiers, so the
// § press reaches no application. While § is held the keyboard stays grabbed in synchronous mode: every event
// of § (auto-repeats and the release included) is taken, and every other key is replayed to the application
// that has the focus before the grab is taken again, so typing during the hold goes where it would have gone.
// A replay ends the grab, so a second connection keeps the keyboard frozen across it (through a pointer grab
// whose keyboard mode is synchronous) and takes the keyboard over: the events queued behind the replayed key,
// the § release among them, wait for us instead of flowing to the application. The two connections take
// turns holding the keyboard. If the grab cannot be taken again (another program grabbed the keyboard or the
// pointer meanwhile), the release is followed through XInput 2 raw events instead.
//
// No § in the layout, or another client already holding the key, means the tap cannot start; refusal() says
// why and the caller logs it (it retries a refused start, and only it knows what it has said already).
// Keymap and layout changes are followed: the key is grabbed again wherever § moves. The events it reports
// are § only (key code SectionKeyCode); they are taken from the applications whatever the callback's verdict.
class X11KeyTap final : public KeyTap {
public:
    X11KeyTap();
    ~X11KeyTap() override;
    X11KeyTap(const X11KeyTap&) = delete;
    X11KeyTap& operator=(const X11KeyTap&) = delete;

    bool start(Callback callback) override;
    Refusal refusal() const override { return refusal_; }
    // X never switches a grab off behind our back, so there is nothing to switch back on.
    void enable() override {}

private:
    bool refuse(const QString& reason, bool permission);
    int grabKey(int keycode);
    // Grabs the keycode (0: the layout has no §) and makes it ours; otherwise says why it cannot be had.
    QString takeKey(int keycode);
    void drain();
    void handleEvent(_XDisplay* from, _XEvent& event);
    void handleKey(_XDisplay* from, const _XEvent& event);
    // time: the X server time of the key event at hand.
    void replay(_XDisplay* from, unsigned long time);
    void keepHold(_XDisplay* display, unsigned long time);
    void endHold(unsigned state, unsigned long time);
    void followRelease(bool on);
    void keymapChanged();
    void report(KeyTapEvent::Type type, unsigned state, unsigned long time);

    _XDisplay* display_ = nullptr; // holds the § grab and follows the keymap
    _XDisplay* relay_ = nullptr;   // the second connection that takes the keyboard over at a replay
    unsigned long root_ = 0;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::unique_ptr<QSocketNotifier> relayNotifier_;
    Callback callback_;
    Refusal refusal_;
    QString lostBecause_; // why the key is not ours since the last keymap change; empty while it is
    int xkbEventBase_ = -1;
    int xiOpcode_ = -1; // -1: no XInput 2
    int keycode_ = 0;   // the grabbed keycode, 0 while the layout has no §
    int heldKeycode_ = 0;
    bool held_ = false;           // § is down
    bool grabbed_ = false;        // we hold the keyboard for the hold
    bool resolvePending_ = false; // a keymap change arrived during the hold
};
