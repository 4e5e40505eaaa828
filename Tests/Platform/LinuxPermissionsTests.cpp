/*
 * Checks the Linux permission classes: the microphone is always authorized and a request is
 * answered granted at once, opening a privacy page only logs one line naming that page, and
 * accessibility trust is false when no X server answers on the display.
 */
#include "Platform/SystemLog.h"
#include "Platform/linux/LinuxMicrophoneAuthorization.h"
#include "Platform/linux/LinuxSystemSettings.h"
#include "Platform/linux/X11AccessibilityTrust.h"

#include <gtest/gtest.h>

TEST(LinuxPermissions, TheMicrophoneIsAlwaysAuthorized) {
    LinuxMicrophoneAuthorization microphone;
    EXPECT_EQ(microphone.status(), MicrophoneAuthorization::Status::Authorized);
    int answers = 0;
    microphone.request([&](bool granted) {
        EXPECT_TRUE(granted);
        ++answers;
    });
    // Checked right after request() returns: the answer must come synchronously and exactly once.
    EXPECT_EQ(answers, 1);
}

TEST(LinuxPermissions, APrivacyPageIsOneLogLineNamingIt) {
    LinuxSystemSettings settings;
    SystemLog::Capture log;
    settings.openPrivacyPage(SystemSettings::PrivacyPage::Microphone);
    settings.openPrivacyPage(SystemSettings::PrivacyPage::Accessibility);
    EXPECT_EQ(log.lines(),
              QStringList({"no privacy settings page on this desktop: Microphone not opened",
                           "no privacy settings page on this desktop: Accessibility not opened"}));
}

TEST(LinuxPermissions, NoDisplayMeansNoTrust) {
    X11AccessibilityTrust trust(":987"); // no X server listens there
    // False for either argument value, since there is no display to check.
    EXPECT_FALSE(trust.isTrusted(false));
    EXPECT_FALSE(trust.isTrusted(true));
}
