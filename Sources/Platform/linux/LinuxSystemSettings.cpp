/*
 * Turns the page into its name, Microphone for that page and Accessibility otherwise, and logs one
 * line.
 */
#include "Platform/linux/LinuxSystemSettings.h"

#include "Platform/SystemLog.h"

void LinuxSystemSettings::openPrivacyPage(PrivacyPage page) {
    const QString name =
        page == PrivacyPage::Microphone ? QStringLiteral("Microphone") : QStringLiteral("Accessibility");
    SystemLog::write(QStringLiteral("no privacy settings page on this desktop: %1 not opened").arg(name));
}
