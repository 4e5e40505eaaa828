#pragma once

#include <QUrl>

// The desktop's way of opening a URL in the user's preferred application (the web browser for http/https).
class Workspace {
public:
    virtual ~Workspace() = default;

    // Hands the URL to the desktop; false when no application could be asked to open it.
    virtual bool openUrl(const QUrl& url) = 0;
};
