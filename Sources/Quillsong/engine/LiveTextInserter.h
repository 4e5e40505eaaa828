#pragma once

#include <QString>

class KeySynthesizer;

// Remembers the text it believes stands in the focused application (the last paste or retype) and turns it
// into another text by deleting only the differing tail and typing the new one. Main thread only.
class LiveTextInserter {
public:
    // keys: the keystroke source this inserter uses for the whole run.
    explicit LiveTextInserter(KeySynthesizer& keys);

    // Retypes the difference between the remembered text and to, then remembers to. Texts are compared as
    // user-perceived characters (grapheme clusters), canonically equivalent ones being equal: one backspace
    // per removed character, then the new tail typed in one go.
    void update(const QString& to);
    // Remembers to without typing anything.
    void reset(const QString& to);

private:
    QString inserted;
    KeySynthesizer& source;
};
