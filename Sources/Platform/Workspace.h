#pragma once

#include <QUrl>
#include <functional>

// The desktop's way of opening a URL in the user's preferred application (the web browser for http/https).
class Workspace {
public:
    // Whether the desktop opened the URL; told later on the main thread, never inside openUrl.
    using OpenAnswer = std::function<void(bool opened)>;

    virtual ~Workspace() = default;

    // Hands the URL to the desktop and returns at once. The answer is false when no application could be
    // asked to open it or the desktop's opener failed, true when the opener succeeded or is still at work a
    // few seconds later (a browser may keep it running); it may be empty.
    virtual void openUrl(const QUrl& url, OpenAnswer answer) = 0;
    // The same, for a caller that does not need the answer (a failure is logged).
    void openUrl(const QUrl& url) { openUrl(url, {}); }
};
