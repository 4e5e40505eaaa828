#pragma once

#include "Platform/CuePlayer.h"

#include <QString>
#include <QStringList>
#include <array>
#include <map>

// The three short sounds that let the user dictate without watching the screen. Loaded once when created;
// play() does not look at the user's sound-cue setting, the caller does. Main thread only.
class SoundCues {
public:
    enum class Cue { start, processing, done };
    static constexpr std::array<Cue, 3> allCues{Cue::start, Cue::processing, Cue::done};
    // The cue's resource name, which is also its file name without the ".mp3" extension.
    static QString rawValue(Cue cue);

    // Loads the three cues through player, each from the first of resourceDirs that holds its file. A cue
    // that is missing or cannot be decoded costs one system-log line and stays silent.
    explicit SoundCues(CuePlayer& player, const QStringList& resourceDirs = defaultResourceDirs());

    // Plays cue from its beginning at half volume; a copy still sounding starts over. Silent if it did not
    // load.
    void play(Cue cue);

    // Where the program's resources are looked for: beside the executable ("Resources" under its folder, then
    // the folder itself), then the source tree's Resources folder (a build run from its build directory).
    static QStringList defaultResourceDirs();

private:
    CuePlayer& player;
    std::map<Cue, CuePlayer::SoundId> players;
};
