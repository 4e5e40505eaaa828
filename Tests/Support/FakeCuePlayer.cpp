/*
 * Each loaded sound gets the id equal to the number of loaded paths plus one, so the first is 1
 * and the second 2, and it starts at volume 1.0. setVolume and play ignore ids that were never
 * loaded.
 */
#include "Support/FakeCuePlayer.h"

#include <QFileInfo>

CuePlayer::SoundId FakeCuePlayer::load(const QString& path, QString* error) {
    // A missing file or a path listed in undecodable gives NoSound, with an error text only when a
    // pointer was passed.
    if (!QFileInfo(path).isFile() || undecodable.contains(path)) {
        if (error)
            *error = QStringLiteral("cannot decode ") + path;
        return NoSound;
    }
    const SoundId id = static_cast<SoundId>(paths.size()) + 1;
    paths.insert(id, path);
    volumes.insert(id, 1.0);
    return id;
}

void FakeCuePlayer::setVolume(SoundId sound, double volume) {
    if (paths.contains(sound))
        volumes[sound] = volume;
}

void FakeCuePlayer::play(SoundId sound) {
    if (paths.contains(sound))
        plays.append({paths.value(sound), volumes.value(sound)});
}
