/*
 * Makes and checks the program's own folders. home() and runtime() read base paths from the
 * environment at each call. ensure() creates a folder, then uses lstat to inspect what stands at
 * the path, refusing non-folders, other owners and modes open to others. A link passes only when
 * linkIsTheUsersOwn finds that the folder holding it lies under home(), belongs to this user and
 * is not world-writable.
 */
#include "Platform/OwnFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace OwnFolder {
namespace {

QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Only this user (and the administrator) can make or change a link that sits in a folder of the home that
// others cannot write.
bool linkIsTheUsersOwn(const QString& path) {
    const QString homeFolder = home();
    // The prefix test includes a slash: with home /home/user, /home/user/.config passes but
    // /home/username does not.
    const QString parent = QFileInfo(QDir::cleanPath(path)).path();
    if (homeFolder.isEmpty() || (parent != homeFolder && !parent.startsWith(homeFolder + QLatin1Char('/'))))
        return false;
    struct stat status {};
    return ::stat(QFile::encodeName(parent).constData(), &status) == 0 && status.st_uid == ::geteuid() &&
           (status.st_mode & S_IWOTH) == 0;
}

} // namespace

QString home() {
    const QString fromEnvironment = qEnvironmentVariable("HOME");
    if (!fromEnvironment.isEmpty())
        return QDir::cleanPath(fromEnvironment);
    // The password database is used only when HOME is unset or empty; a missing or empty entry
    // there falls back to Qt's own guess.
    if (const passwd* user = getpwuid(getuid()); user && user->pw_dir && *user->pw_dir)
        return QDir::cleanPath(QFile::decodeName(user->pw_dir));
    return QDir::cleanPath(QDir::homePath());
}

QString runtime() {
    const QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder) || !QFileInfo(folder).isDir())
        return {};
    return QDir::cleanPath(folder);
}

bool ensure(const QString& path, bool closedToOthers, QString* why) {
    auto refuse = [why](const QString& reason) {
        if (why)
            *why = reason;
        return false;
    };
    const QByteArray native = QFile::encodeName(path);
    // EEXIST is accepted so that an entry already at the path goes through the same checks as a
    // new one; umask can narrow mode 0700 but never widen it.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return refuse(QStringLiteral("it cannot be made (%1)").arg(systemError(errno)));
    // lstat: a link planted in place of the folder would lead the files wherever its maker wants.
    struct stat status {};
    if (::lstat(native.constData(), &status) != 0)
        return refuse(systemError(errno));
    if (S_ISLNK(status.st_mode)) {
        if (!linkIsTheUsersOwn(path))
            return refuse(QStringLiteral("it is a symbolic link where other accounts can place one"));
        // Re-stats through the link, so the checks below judge the folder it points to.
        if (::stat(native.constData(), &status) != 0)
            return refuse(QStringLiteral("it is a symbolic link to nothing"));
    }
    if (!S_ISDIR(status.st_mode))
        return refuse(QStringLiteral("it is not a folder"));
    if (status.st_uid != ::geteuid())
        return refuse(QStringLiteral("it belongs to another user"));
    // 077 covers the group and other bits: mode 0750 leaves 050 and is refused, while 0700 leaves
    // 0 and passes.
    if (closedToOthers && (status.st_mode & 077) != 0)
        return refuse(QStringLiteral("other users may open it"));
    if ((status.st_mode & S_IWOTH) != 0)
        return refuse(QStringLiteral("other users may write in it"));
    return true;
}

} // namespace OwnFolder
