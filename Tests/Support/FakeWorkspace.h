#pragma once

#include "Platform/Workspace.h"

#include <QList>
#include <functional>

// Records the URLs the program asks the desktop to open; `onOpen` lets a test act as the browser.
class FakeWorkspace final : public Workspace {
public:
    bool openUrl(const QUrl& url) override;

    QList<QUrl> opened;
    bool succeeds = true;
    std::function<void(const QUrl&)> onOpen;
};
