#include "Quillsong/engine/ConfigStore.h"

#include "Quillsong/engine/AppPaths.h"
#include "Quillsong/engine/Settings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryFile>
#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace ConfigStore {

bool save(const Config& config, QString* error) {
    const QString folder = AppPaths::configDir();
    if (!QDir().mkpath(folder)) {
        if (error)
            *error = QStringLiteral("could not create the folder ") + folder;
        return false;
    }
    const QString target = folder + QLatin1Char('/') + QLatin1String(fileName);
    const QByteArray bytes = config.encoded();
    constexpr auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

    // The new content goes to a temporary file beside the target, which rename(2) then puts in its place in
    // one step. That replaces whatever file is there, even one its user may not write (QSaveFile would refuse
    // it, and every later change would be lost). The temporary file is owner-only from its creation, so the
    // settings are never readable by others. It is removed again if anything fails before the rename.
    QTemporaryFile file(target + QStringLiteral(".XXXXXX"));
    if (!file.open()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    if (::fsync(file.handle()) != 0) {
        if (error)
            *error = qt_error_string(errno);
        return false;
    }
    if (std::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(target).constData()) !=
        0) {
        if (error)
            *error = qt_error_string(errno);
        return false;
    }
    file.setAutoRemove(false);                // it is the settings file now
    QFile::setPermissions(target, ownerOnly); // a failure here still leaves a written file
    return true;
}

} // namespace ConfigStore
