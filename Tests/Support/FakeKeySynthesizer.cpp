#include "Support/FakeKeySynthesizer.h"

void FakeKeySynthesizer::pasteChord() {
    events << QStringLiteral("paste");
}
void FakeKeySynthesizer::deleteBackward() {
    events << QStringLiteral("delete");
}
void FakeKeySynthesizer::typeText(const QString& text) {
    events << QStringLiteral("type ") + text;
}
