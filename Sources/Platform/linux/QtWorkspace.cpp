#include "Platform/linux/QtWorkspace.h"

#include <QDesktopServices>

bool QtWorkspace::openUrl(const QUrl& url) {
    return QDesktopServices::openUrl(url);
}
