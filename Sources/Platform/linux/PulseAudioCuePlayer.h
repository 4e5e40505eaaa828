#pragma once

#include "Platform/CuePlayer.h"

#include <map>
#include <optional>
#include <set>
#include <vector>

struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;

// Cues decoded with libmpg123 when loaded and played through the PulseAudio server (PipeWire's too), on a
// main loop thread of its own. Each play opens a short-lived stream that closes itself once drained, so an
// idle program holds no stream open; playing a cue again closes its previous stream first, which is how a
// cue still sounding starts over instead of overlapping.
class PulseAudioCuePlayer final : public CuePlayer {
public:
    PulseAudioCuePlayer();
    ~PulseAudioCuePlayer() override;
    PulseAudioCuePlayer(const PulseAudioCuePlayer&) = delete;
    PulseAudioCuePlayer& operator=(const PulseAudioCuePlayer&) = delete;

    SoundId load(const QString& path, QString* error = nullptr) override;
    void setVolume(SoundId sound, double volume) override;
    void play(SoundId sound) override;

    // A whole MP3 file as interleaved 32-bit float samples.
    struct Decoded {
        int rate = 0;
        int channels = 0;
        std::vector<float> samples;
        double seconds() const { return rate && channels ? double(samples.size()) / channels / rate : 0; }
    };
    static std::optional<Decoded> decode(const QString& path, QString* error = nullptr);

private:
    struct Sound {
        QByteArray name;
        Decoded audio;
        double volume = 1.0;
        pa_stream* stream = nullptr; // the play under way, if any
    };

    void connectContext();
    void startStream(SoundId id);
    void closeStream(Sound& sound);
    static void contextStateChanged(pa_context* context, void* self);
    static void streamStateChanged(pa_stream* stream, void* self);
    static void streamDrained(pa_stream* stream, int success, void* self);

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    bool contextFailed_ = false;
    // Guarded by the main loop's lock, as everything the loop's callbacks touch.
    std::map<SoundId, Sound> sounds_;
    std::set<SoundId> pending_; // plays asked for while the server connection was being made
    SoundId nextId_ = 1;
};
