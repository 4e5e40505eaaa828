#include "Quillsong/engine/AppPaths.h"

#include "Platform/OwnFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <mutex>
#include <pwd.h>
#include <unistd.h>

namespace AppPaths {
namespace {

// Anything at the path counts, a plain file or a dangling symbolic link too.
bool somethingExistsAt(const QString& path) {
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

QString homeFolder() {
    const QString fromEnvironment = qEnvironmentVariable("HOME");
    if (!fromEnvironment.isEmpty())
        return QDir::cleanPath(fromEnvironment);
    if (const passwd* user = getpwuid(getuid()); user && user->pw_dir && *user->pw_dir)
        return QDir::cleanPath(QFile::decodeName(user->pw_dir));
    return QDir::homePath();
}

QString workOut(const QString& home) {
    const QString target = home + QStringLiteral("/.config/quillsong");
    if (somethingExistsAt(target))
        return target;
    // The program's earlier names, newest first. Only the first one found is tried; if its move fails the
    // program simply starts afresh in the new folder.
    for (const char* legacy : {".config/tobble", ".config/kestrune"}) {
        const QString source = home + QLatin1Char('/') + QLatin1String(legacy);
        if (somethingExistsAt(source)) {
            QDir().rename(source, target);
            break;
        }
    }
    return target;
}

} // namespace

QString configDir() {
    static std::mutex mutex;
    static QHash<QString, QString>* workedOut = new QHash<QString, QString>; // lives until the process ends
    std::lock_guard lock(mutex);
    const QString home = homeFolder();
    auto it = workedOut->constFind(home);
    if (it == workedOut->constEnd())
        it = workedOut->insert(home, workOut(home));
    return *it;
}

QString privateDir() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // A relative runtime folder would land wherever the program happens to run; the standard wants it
    // absolute.
    const QString folder = !runtime.isEmpty() && QDir::isAbsolutePath(runtime)
                               ? QDir::cleanPath(runtime) + QStringLiteral("/quillsong")
                               : configDir();
    QDir().mkpath(QFileInfo(folder).path());
    // The configuration folder is usually made readable by others (the user's umask): only ownership counts.
    return OwnFolder::ensure(folder, false) ? folder : QString();
}

} // namespace AppPaths
