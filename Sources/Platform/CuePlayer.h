#pragma once

#include <QString>

// Short sounds decoded once and played on request. Main thread only; playback runs elsewhere and play returns
// at once.
class CuePlayer {
public:
    using SoundId = int;
    static constexpr SoundId NoSound = 0;

    virtual ~CuePlayer() = default;

    // Decodes the (MP3) file at path now. Returns NoSound when the file is missing or cannot be decoded, with
    // the reason in *error when given.
    virtual SoundId load(const QString& path, QString* error = nullptr) = 0;
    // Linear gain applied to the sound from its next play on, 1.0 = as recorded.
    virtual void setVolume(SoundId sound, double volume) = 0;
    // Plays the sound from its beginning. A copy of the same sound that is still sounding stops and starts
    // over, so two quick calls never overlap. Unknown ids are ignored.
    virtual void play(SoundId sound) = 0;
};
