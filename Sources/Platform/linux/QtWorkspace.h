#pragma once

#include "Platform/Workspace.h"

// Opens URLs through the desktop (QDesktopServices, that is xdg-open, which honours $BROWSER).
class QtWorkspace final : public Workspace {
public:
    bool openUrl(const QUrl& url) override;
};
