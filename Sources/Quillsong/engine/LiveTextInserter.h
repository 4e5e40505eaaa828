#pragma once

#include <QString>

class KeySynthesizer;

// Remembers the text it believes stands in the focused application (the last paste or retype), and the window
// it stands in, and turns it into another text by deleting only the differing tail and typing the new one.
// Main thread only.
class LiveTextInserter {
public:
    // keys: the keystroke source this inserter uses for the whole run.
    explicit LiveTextInserter(KeySynthesizer& keys);

    // Retypes the difference between the remembered text and to, then remembers to. Texts are compared as
    // user-perceived characters (grapheme clusters), canonically equivalent ones being equal: one backspace
    // per removed character, then the new tail typed in one go. When the focus is no longer in the window the
    // text was remembered in, nothing is typed and nothing changes (one log line): the keystrokes would
    // delete characters of whatever the user is doing now.
    void update(const QString& to);
    // Remembers to without typing anything, as the text of the window that has the focus now.
    void reset(const QString& to);
    // Remembers to without typing anything, as the text of window (the one a paste chord went to).
    void reset(const QString& to, quint64 window);

private:
    QString inserted;
    KeySynthesizer& source;
    quint64 window; // where inserted stands
};
