#pragma once

#include "Platform/Workspace.h"

#include <QList>
#include <functional>

// Records the URLs the program asks the desktop to open; `onOpen` lets a test act as the browser. The answer
// (`succeeds`) is given at once unless `holdAnswers` is set; then it waits in `answers` for the test.
class FakeWorkspace final : public Workspace {
public:
    using Workspace::openUrl;
    void openUrl(const QUrl& url, OpenAnswer answer) override;

    QList<QUrl> opened;
    bool succeeds = true;
    std::function<void(const QUrl&)> onOpen;
    bool holdAnswers = false;
    QList<OpenAnswer> answers;
};
