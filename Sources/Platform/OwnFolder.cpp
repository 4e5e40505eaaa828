#include "Platform/OwnFolder.h"

#include <QFile>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace OwnFolder {

bool ensure(const QString& path, bool closedToOthers) {
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    // lstat: a link planted in place of the folder would lead the files wherever its maker wants.
    struct stat status {};
    if (::lstat(native.constData(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid())
        return false;
    return !closedToOthers || (status.st_mode & 077) == 0;
}

} // namespace OwnFolder
