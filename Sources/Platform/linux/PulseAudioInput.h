#pragma once

#include "Platform/AudioInput.h"

#include <atomic>
#include <functional>
#include <pulse/channelmap.h>
#include <vector>

struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;

// Captures the PulseAudio default source (PipeWire's pulse server speaks the same protocol). The connection
// to the server and its event thread are made on first use and kept; a lost connection is made again at the
// next start. Every buffer goes to the tap on that event thread.
//
// The stream asks for fragments of one buffer: with the server's default the first audio arrives only after
// about two seconds, which would swallow the start of what is said.
class PulseAudioInput final : public AudioInput {
public:
    PulseAudioInput();
    ~PulseAudioInput() override;
    PulseAudioInput(const PulseAudioInput&) = delete;
    PulseAudioInput& operator=(const PulseAudioInput&) = delete;

    AudioFormat inputFormat() override;
    void start(const AudioFormat& format, std::uint32_t framesPerBuffer, Tap tap) override;
    void stop() override;
    bool isRunning() const override;

private:
    // All of these run with the event thread's lock held.
    bool connectLocked();
    void disconnectLocked();
    void stopStreamLocked();
    bool waitLocked(const std::function<bool()>& done, int timeoutMs);
    void readAvailableLocked();
    void streamStateChangedLocked();

    pa_threaded_mainloop* mainloop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    pa_channel_map sourceChannels_{};

    Tap tap_;
    AudioFormat format_;
    std::uint32_t framesPerBuffer_ = 0;
    std::vector<float> pending_;
    std::size_t pendingSamples_ = 0;
    bool stopping_ = false;
    std::atomic<bool> running_ = false;
};
