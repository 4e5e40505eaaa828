#pragma once

#include "Platform/Workspace.h"

#include <QString>
#include <chrono>

// Opens URLs through xdg-open (which honours $BROWSER), as QDesktopServices does, but waits for its verdict:
// xdg-open exits non-zero when nothing could open the URL. It may also run as long as the browser it started,
// so an exit not seen within `patience` counts as success; the process is never waited on nor stopped.
// Without xdg-open, QDesktopServices tries the browsers it knows.
class QtWorkspace final : public Workspace {
public:
    explicit QtWorkspace(QString opener = QStringLiteral("xdg-open"),
                         std::chrono::milliseconds patience = std::chrono::seconds(3));

    using Workspace::openUrl;
    void openUrl(const QUrl& url, OpenAnswer answer) override;

private:
    QString opener_;
    std::chrono::milliseconds patience_;
};
