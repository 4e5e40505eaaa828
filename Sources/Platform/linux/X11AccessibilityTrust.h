#pragma once

#include "Platform/AccessibilityTrust.h"

#include <QByteArray>

// On X11 nothing is granted per application: the key tap and the keystrokes work when the X display can be
// opened and offers the XTEST and XKB extensions. There is no prompt to show.
class X11AccessibilityTrust final : public AccessibilityTrust {
public:
    // displayName: the X display to check; empty means $DISPLAY.
    explicit X11AccessibilityTrust(QByteArray displayName = {}) : displayName_(std::move(displayName)) {}

    bool isTrusted(bool prompt) override;

private:
    QByteArray displayName_;
    bool trusted_ = false;
};
