#pragma once

#include "Platform/CuePlayer.h"

#include <QList>
#include <QMap>

// Loads any existing file (its path is the sound) and records what is played, at which volume.
class FakeCuePlayer final : public CuePlayer {
public:
    SoundId load(const QString& path, QString* error = nullptr) override;
    void setVolume(SoundId sound, double volume) override;
    void play(SoundId sound) override;

    QString pathOf(SoundId sound) const { return paths.value(sound); }

    QMap<SoundId, QString> paths;
    QMap<SoundId, double> volumes;
    struct Play {
        QString path;
        double volume;
    };
    QList<Play> plays;
    // Paths whose file exists but "cannot be decoded".
    QStringList undecodable;
};
