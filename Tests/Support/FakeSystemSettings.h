#pragma once

#include "Platform/SystemSettings.h"

#include <QList>

// Records the privacy pages the program shows the user.
class FakeSystemSettings final : public SystemSettings {
public:
    void openPrivacyPage(PrivacyPage page) override { opened.append(page); }

    QList<PrivacyPage> opened;
};
