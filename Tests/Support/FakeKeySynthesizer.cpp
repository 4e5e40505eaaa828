/*
 * Appends one text entry per keystroke to events; pasteChord calls its posted callback
 * synchronously with the current focus value, and skips it when the callback is empty.
 */
#include "Support/FakeKeySynthesizer.h"

void FakeKeySynthesizer::pasteChord(std::function<void(quint64 window)> posted) {
    events << QStringLiteral("paste");
    if (posted)
        posted(focus);
}
void FakeKeySynthesizer::deleteBackward() {
    events << QStringLiteral("delete");
}
void FakeKeySynthesizer::typeText(const QString& text) {
    events << QStringLiteral("type ") + text;
}
