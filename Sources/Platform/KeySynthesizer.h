#pragma once

#include <QString>
#include <functional>

// Keystrokes posted to the application that has the keyboard focus, in the order of the calls. Every call
// returns at once; the keystrokes may reach the system a little later (typing arbitrary text on X11 remaps a
// spare key per character and has to give the receivers time to look each one up), but never out of order.
//
// None of them may be taken for the user's own § key: on macOS each event carries the synthetic-event
// marker, which the key tap lets through; on X11 events carry no such data, so the synthesizer never types on
// the key the tap grabs.
class KeySynthesizer {
public:
    virtual ~KeySynthesizer() = default;

    // The platform's paste chord for the application that has the focus when it is posted (Command-V on
    // macOS; on X11 Ctrl+Shift+V in the terminal emulators known to paste with it, Ctrl+V everywhere else)
    // with exactly those modifiers, even while the user still holds another one. posted, when given, runs
    // on the main thread after the chord has gone out, with the window it went to (as focusedWindow tells
    // it at that moment); not when the chord is dropped.
    virtual void pasteChord(std::function<void(quint64 window)> posted = {}) = 0;
    // One press and release of the backspace key, with no modifier; removes one character before the caret.
    virtual void deleteBackward() = 0;
    // Types text as it stands (any Unicode characters); no modifier the user holds applies to it.
    virtual void typeText(const QString& text) = 0;

    // The application window keystrokes would reach now (on X11 the client window of the keyboard focus), or
    // 0 when there is none or it cannot be told. The same value for as long as the focus stays in that
    // window.
    virtual quint64 focusedWindow() = 0;
};
