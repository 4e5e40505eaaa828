#pragma once

#include "Platform/KeySynthesizer.h"

#include <QStringList>

// Records the keystrokes instead of posting them: "paste", "delete", "type <text>". A paste chord goes out at
// once, to the window that has the focus then.
class FakeKeySynthesizer final : public KeySynthesizer {
public:
    void pasteChord(std::function<void(quint64 window)> posted = {}) override;
    void deleteBackward() override;
    void typeText(const QString& text) override;
    quint64 focusedWindow() override { return focus; }

    QStringList events;
    // The window that has the focus; a test moves the focus by changing it.
    quint64 focus = 1;
};
