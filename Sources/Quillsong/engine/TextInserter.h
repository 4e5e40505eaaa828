#pragma once

#include <QString>
#include <functional>
#include <memory>

class Pasteboard;
class KeySynthesizer;
class Scheduler;

// Pastes a finished dictation into the application that has the keyboard focus: it saves the clipboard, puts
// the text on it, posts the paste chord and puts the saved contents back afterwards.
//
// One object owns the queue of pastes for the whole run (the application delegate's); everyone who pastes is
// handed that one, so that two pastes never overlap on the one clipboard. The clipboard, the keystrokes and
// the main-queue scheduler must outlive it. Destroying it drops the paste in flight without restoring.
class TextInserter {
public:
    TextInserter(Pasteboard& pasteboard, KeySynthesizer& keys, Scheduler& scheduler);
    ~TextInserter();
    TextInserter(const TextInserter&) = delete;
    TextInserter& operator=(const TextInserter&) = delete;

    // Pastes text into the focused application. Returns at once; the paste and the restore of the clipboard
    // happen later on the main queue. Empty text does nothing.
    //
    // Timing: the clipboard is saved and the text put on it, the paste chord follows 0.05 s later, and the
    // saved contents come back 0.2 s after the chord at the earliest. On X11 the text moves only when the
    // focused application asks for it, so the restore also waits until it has (plus a short grace), but never
    // longer than 2 s after the chord, for an application that ignores the paste. The saved contents come
    // back only while the clipboard still holds the pasted text: a copy the user made meanwhile stays. A
    // second call made while a paste is still in flight waits for that paste's end before it saves the
    // clipboard, so it neither saves the first text as "the user's clipboard" nor has its own paste overtaken
    // by the first restore.
    //
    // pasted, when given, runs on the main thread once the paste chord has gone out, with the window it went
    // to: for a paste queued behind another, not the window that had the focus at this call.
    void insert(const QString& text, std::function<void(quint64 window)> pasted = {});

    // Runs fn on the main thread once no paste is in flight or waiting any more (at once when none is), so
    // that keystrokes typed after a paste never reach the application before its paste chord and the
    // clipboard's restore. Callbacks run in the order they were given.
    void whenIdle(std::function<void()> fn);

    // For a program that is ending: the paste in flight ends at once, and the clipboard gets the saved
    // contents back now instead of later (as the restore would: only while it still holds the pasted text),
    // so that the user's copy is what stays behind. A paste chord not yet posted is not posted any more; the
    // pastes and the idle callbacks waiting behind it are dropped, and later pastes do nothing (a result
    // that arrives while the program ends must not take the user's copy's place again).
    void finishNow();

private:
    struct Queue;
    std::shared_ptr<Queue> queue_;
};
