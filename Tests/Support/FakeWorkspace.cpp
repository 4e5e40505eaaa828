#include "Support/FakeWorkspace.h"

bool FakeWorkspace::openUrl(const QUrl& url) {
    opened.append(url);
    if (succeeds && onOpen)
        onOpen(url);
    return succeeds;
}
