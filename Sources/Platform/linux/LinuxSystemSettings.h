#pragma once

#include "Platform/SystemSettings.h"

// Linux desktops have no privacy pages to send the user to (nothing needs granting there), so opening one
// writes a diagnostic line naming it.
class LinuxSystemSettings final : public SystemSettings {
public:
    void openPrivacyPage(PrivacyPage page) override;
};
