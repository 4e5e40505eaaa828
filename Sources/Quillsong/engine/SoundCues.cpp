/*
 * Each cue's file (its resource name plus ".mp3") is looked up in an ordered list of folders,
 * loaded once through the shared CuePlayer at a fixed volume, and its sound id recorded per cue.
 * play() looks the cue up in that map, so a cue that was not found or did not load is absent and
 * stays silent.
 */
#include "Quillsong/engine/SoundCues.h"

#include "Platform/SystemLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {

constexpr double cueVolume = 0.5;

// Returns the path in the first folder that holds fileName as a regular file, so earlier folders
// win. An empty string means none did, and the constructor treats that as missing.
QString findResource(const QString& fileName, const QStringList& dirs) {
    for (const QString& dir : dirs) {
        const QString path = QDir(dir).filePath(fileName);
        if (QFileInfo(path).isFile())
            return path;
    }
    return {};
}

} // namespace

QString SoundCues::rawValue(Cue cue) {
    switch (cue) {
    case Cue::start:
        return QStringLiteral("cue-start");
    case Cue::processing:
        return QStringLiteral("cue-processing");
    case Cue::done:
        return QStringLiteral("cue-done");
    }
    return {};
}

QStringList SoundCues::defaultResourceDirs() {
    QStringList dirs;
    if (QCoreApplication::instance()) {
        const QString exeDir = QCoreApplication::applicationDirPath();
        dirs << QDir(exeDir).filePath(QStringLiteral("Resources")) << exeDir;
    }
#ifdef QUILLSONG_SOURCE_RESOURCES_DIR
    dirs << QStringLiteral(QUILLSONG_SOURCE_RESOURCES_DIR);
#endif
    return dirs;
}

SoundCues::SoundCues(CuePlayer& player, const QStringList& resourceDirs) : player(player) {
    for (Cue cue : allCues) {
        const QString fileName = rawValue(cue) + QStringLiteral(".mp3");
        const QString path = findResource(fileName, resourceDirs);
        // A path that was not found skips the load and is handled like a load that returned
        // NoSound.
        const CuePlayer::SoundId sound = path.isEmpty() ? CuePlayer::NoSound : player.load(path);
        if (sound == CuePlayer::NoSound) {
            // The reason (missing, undecodable) is not worth more than the file's name here.
            SystemLog::write(QStringLiteral("sound cue missing: ") + fileName);
            continue;
        }
        player.setVolume(sound, cueVolume);
        players[cue] = sound;
    }
}

void SoundCues::play(Cue cue) {
    const auto it = players.find(cue);
    if (it == players.end())
        return;
    player.play(it->second);
}
