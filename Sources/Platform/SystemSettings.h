#pragma once

// The system's settings application, where the user grants permissions.
class SystemSettings {
public:
    enum class PrivacyPage { Microphone, Accessibility };

    virtual ~SystemSettings() = default;

    // Shows the page to the user; a page that cannot be shown has no effect beyond a diagnostic.
    virtual void openPrivacyPage(PrivacyPage page) = 0;
};
