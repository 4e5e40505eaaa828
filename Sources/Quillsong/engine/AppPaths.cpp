#include "Quillsong/engine/AppPaths.h"

#include "Platform/OwnFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <mutex>

namespace AppPaths {
namespace {

// Anything at the path counts, a plain file or a dangling symbolic link too.
bool somethingExistsAt(const QString& path) {
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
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
    const QString home = OwnFolder::home();
    auto it = workedOut->constFind(home);
    if (it == workedOut->constEnd())
        it = workedOut->insert(home, workOut(home));
    return *it;
}

QString privateDir(QString* why) {
    const QString runtime = OwnFolder::runtime();
    const QString folder = runtime.isEmpty() ? configDir() : runtime + QStringLiteral("/quillsong");
    if (runtime.isEmpty())
        QDir().mkpath(QFileInfo(folder).path());
    // The configuration folder is usually made readable by others (the user's umask): that does no harm.
    QString problem;
    if (OwnFolder::ensure(folder, false, &problem))
        return folder;
    if (why)
        *why = folder + QStringLiteral(": ") + problem;
    return {};
}

} // namespace AppPaths
