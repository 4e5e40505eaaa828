#include "Quillsong/engine/ConfigStore.h"

#include "Quillsong/engine/AppPaths.h"
#include "Quillsong/engine/Settings.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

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

    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    // Owner-only already on the temporary file, so the settings are never readable by others, not even
    // between the rename and the permission change below.
    file.setPermissions(ownerOnly);
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        if (error)
            *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    QFile::setPermissions(target, ownerOnly); // a failure here still leaves a written file
    return true;
}

} // namespace ConfigStore
