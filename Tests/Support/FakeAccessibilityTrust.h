#pragma once

#include "Platform/AccessibilityTrust.h"

#include <QList>

// A trust the test switches on and off; records whether each question asked for the system's prompt.
class FakeAccessibilityTrust final : public AccessibilityTrust {
public:
    bool isTrusted(bool prompt) override {
        questions.append(prompt);
        return trusted;
    }
    int prompts() const { return int(questions.count(true)); }

    bool trusted = false;
    QList<bool> questions;
};
