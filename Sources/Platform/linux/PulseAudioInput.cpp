/*
 * Captures the default PulseAudio source through a threaded main loop that is created on first use
 * and kept. inputFormat starts the event thread, connects the context and asks the server for the
 * default source's sample spec and channel map. start checks the requested format against what a
 * stream can carry, opens a record stream with one-buffer fragments and waits until it is ready.
 * On the event thread, the read callback packs incoming fragments into fixed-size buffers and
 * hands each full one to the tap. Every member the callbacks touch is used only under the loop's
 * lock, and waitLocked blocks the calling thread on that lock's condition.
 */
#include "Platform/linux/PulseAudioInput.h"

#include "Platform/SystemLog.h"

#include <algorithm>
#include <cstring>
#include <pulse/pulseaudio.h>

namespace {

// How long the main thread waits for the sound server before giving up on it.
constexpr int ServerTimeoutMs = 2000;

// Holds the event thread's lock for one scope, so an early return or an AudioInputError thrown
// from start still releases it.
class Locked {
public:
    explicit Locked(pa_threaded_mainloop* mainloop) : mainloop_(mainloop) {
        pa_threaded_mainloop_lock(mainloop_);
    }
    ~Locked() { pa_threaded_mainloop_unlock(mainloop_); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    pa_threaded_mainloop* mainloop_;
};

// With no context there is no server error to read, so the text for a refused connection is used.
QString serverError(pa_context* context) {
    return QString::fromUtf8(pa_strerror(context ? pa_context_errno(context) : PA_ERR_CONNECTIONREFUSED));
}

} // namespace

PulseAudioInput::PulseAudioInput() = default;

// stop takes the lock on its own. The context is then torn down under the lock, and the lock is
// released before the thread is stopped and freed.
PulseAudioInput::~PulseAudioInput() {
    stop();
    if (!mainloop_)
        return;
    {
        Locked lock(mainloop_);
        disconnectLocked();
    }
    pa_threaded_mainloop_stop(mainloop_);
    pa_threaded_mainloop_free(mainloop_);
}

// Arms a one-shot timer on the loop's own API that signals the loop just as the state callbacks
// do, so the wait wakes on either a change or the deadline. done() is checked once more at the
// end, so a change that lands together with the timer still counts.
bool PulseAudioInput::waitLocked(const std::function<bool()>& done, int timeoutMs) {
    struct Timeout {
        pa_threaded_mainloop* mainloop;
        bool expired = false;
    } timeout{mainloop_};
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(mainloop_);
    timeval when{};
    // For example, 2000 ms becomes 2,000,000 µs past the current time.
    pa_timeval_add(pa_gettimeofday(&when), pa_usec_t(timeoutMs) * PA_USEC_PER_MSEC);
    pa_time_event* timer = api->time_new(
        api, &when,
        [](pa_mainloop_api*, pa_time_event*, const timeval*, void* data) {
            auto* timeout = static_cast<Timeout*>(data);
            timeout->expired = true;
            pa_threaded_mainloop_signal(timeout->mainloop, 0);
        },
        &timeout);
    // pa_threaded_mainloop_wait releases the lock while it sleeps, and any signal wakes it, so the
    // condition is checked again each time.
    while (!done() && !timeout.expired)
        pa_threaded_mainloop_wait(mainloop_);
    // Timeout lives on this stack frame, so the timer has to go before the function returns.
    api->time_free(timer);
    return done();
}

// A ready context is reused. Any other context, failed, terminated or half-made, is torn down with
// its stream and replaced by a new one.
bool PulseAudioInput::connectLocked() {
    if (context_ && pa_context_get_state(context_) == PA_CONTEXT_READY)
        return true;
    disconnectLocked();
    context_ = pa_context_new(pa_threaded_mainloop_get_api(mainloop_), "Quillsong");
    if (!context_)
        return false;
    // The callback only wakes the waiter; the predicate below reads the state itself.
    pa_context_set_state_callback(
        context_,
        [](pa_context*, void* mainloop) {
            pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(mainloop), 0);
        },
        mainloop_);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        SystemLog::write(QStringLiteral("audio input: cannot reach the sound server: ") +
                         serverError(context_));
        disconnectLocked();
        return false;
    }
    const bool ready = waitLocked(
        [this] {
            const pa_context_state_t state = pa_context_get_state(context_);
            // A failed or terminated state also ends the wait, so a refused connection returns at
            // once instead of after the full timeout.
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        },
        ServerTimeoutMs);
    if (!ready || pa_context_get_state(context_) != PA_CONTEXT_READY) {
        SystemLog::write(QStringLiteral("audio input: cannot reach the sound server: ") +
                         serverError(context_));
        disconnectLocked();
        return false;
    }
    return true;
}

void PulseAudioInput::disconnectLocked() {
    stopStreamLocked();
    if (context_) {
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }
}

// If the thread cannot start, mainloop_ stays null and the next call tries again. Every failure
// returns a default AudioFormat.
AudioFormat PulseAudioInput::inputFormat() {
    if (!mainloop_) {
        mainloop_ = pa_threaded_mainloop_new();
        if (!mainloop_ || pa_threaded_mainloop_start(mainloop_) < 0) {
            if (mainloop_)
                pa_threaded_mainloop_free(mainloop_);
            mainloop_ = nullptr;
            SystemLog::write(QStringLiteral("audio input: cannot start the sound event thread"));
            return {};
        }
    }
    Locked lock(mainloop_);
    if (!connectLocked())
        return {};

    // The callback may run once per source info and then once more with eol set.
    struct Query {
        pa_threaded_mainloop* mainloop;
        bool finished = false;
        bool found = false;
        pa_sample_spec spec{};
        pa_channel_map channels{};
    } query{mainloop_};
    pa_operation* operation = pa_context_get_source_info_by_name(
        context_, "@DEFAULT_SOURCE@",
        [](pa_context*, const pa_source_info* info, int eol, void* data) {
            auto* query = static_cast<Query*>(data);
            // Only the first answer is kept.
            if (info && !query->found) {
                query->found = true;
                query->spec = info->sample_spec;
                query->channels = info->channel_map;
            }
            if (eol != 0) {
                query->finished = true;
                pa_threaded_mainloop_signal(query->mainloop, 0);
            }
        },
        &query);
    if (!operation)
        return {};
    const bool answered = waitLocked([&] { return query.finished; }, ServerTimeoutMs);
    // A cancelled operation no longer calls back, and its callback would otherwise reach a Query
    // that has left this stack.
    if (!answered)
        pa_operation_cancel(operation);
    pa_operation_unref(operation);
    // A source reporting zero rate or zero channels is treated as no source.
    if (!query.found || query.spec.rate == 0 || query.spec.channels == 0) {
        SystemLog::write(QStringLiteral("audio input: no default source"));
        return {};
    }
    // Kept for start, which reuses it when the channel counts agree.
    sourceChannels_ = query.channels;
    return AudioFormat{AudioFormat::Sample::Float32, double(query.spec.rate), query.spec.channels};
}

// Runs inputFormat when no event thread exists yet. Each failure throws an AudioInputError, and
// Locked releases the lock as the exception leaves.
void PulseAudioInput::start(const AudioFormat& format, std::uint32_t framesPerBuffer, Tap tap) {
    stop();
    if (!mainloop_)
        inputFormat();
    if (!mainloop_)
        throw AudioInputError("the sound event thread cannot start");
    Locked lock(mainloop_);
    if (!connectLocked())
        throw AudioInputError("the sound server cannot be reached");

    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_FLOAT32NE;
    spec.rate = std::uint32_t(format.sampleRate);
    // The count is clamped before narrowing, so 256 channels becomes 255 instead of wrapping to 0,
    // and the equality check below then rejects it.
    spec.channels = std::uint8_t(std::min<std::uint32_t>(format.channelCount, 255));
    // The requested format must survive the conversion unchanged: a rate of 44100.5 becomes 44100,
    // no longer compares equal, and is refused.
    if (format.commonFormat != AudioFormat::Sample::Float32 || double(spec.rate) != format.sampleRate ||
        spec.channels != format.channelCount || !pa_sample_spec_valid(&spec) || framesPerBuffer == 0)
        throw AudioInputError("unsupported capture format");
    // If the counts differ, for instance a mono capture from a stereo source, the default map for
    // the requested count is used.
    pa_channel_map channels = sourceChannels_;
    if (channels.channels != spec.channels)
        pa_channel_map_init_extend(&channels, spec.channels, PA_CHANNEL_MAP_DEFAULT);

    stream_ = pa_stream_new(context_, "Dictation", &spec, &channels);
    if (!stream_)
        throw AudioInputError(serverError(context_).toStdString());
    tap_ = std::move(tap);
    format_ = format;
    framesPerBuffer_ = framesPerBuffer;
    // One buffer of interleaved samples: 480 frames × 2 channels = 960 floats.
    pending_.assign(std::size_t(framesPerBuffer) * spec.channels, 0.0f);
    pendingSamples_ = 0;
    stopping_ = false;
    // Both callbacks receive this object and run on the event thread with the lock held.
    pa_stream_set_state_callback(
        stream_,
        [](pa_stream*, void* self) { static_cast<PulseAudioInput*>(self)->streamStateChangedLocked(); },
        this);
    pa_stream_set_read_callback(
        stream_,
        [](pa_stream*, size_t, void* self) { static_cast<PulseAudioInput*>(self)->readAvailableLocked(); },
        this);

    pa_buffer_attr attributes{};
    // A value of -1 leaves the server's default in place. Only fragsize is set: 480 stereo float
    // frames × 8 bytes = 3840 bytes.
    attributes.maxlength = std::uint32_t(-1);
    attributes.tlength = attributes.prebuf = attributes.minreq = std::uint32_t(-1);
    attributes.fragsize = std::uint32_t(framesPerBuffer * pa_frame_size(&spec));
    // Not moved to another source when this one goes away: a recording that silently continues from some
    // other microphone is worse than one that ends where its device ended.
    const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream_, nullptr, &attributes, flags) < 0) {
        const QString reason = serverError(context_);
        stopStreamLocked();
        throw AudioInputError(reason.toStdString());
    }
    const bool ready = waitLocked(
        [this] {
            const pa_stream_state_t state = pa_stream_get_state(stream_);
            return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
        },
        ServerTimeoutMs);
    if (!ready || pa_stream_get_state(stream_) != PA_STREAM_READY) {
        // If the wait ended on a bad state, the server's own error is reported; if it timed out,
        // there is none to report.
        const QString reason =
            ready ? serverError(context_) : QStringLiteral("the sound server does not answer");
        stopStreamLocked();
        throw AudioInputError(reason.toStdString());
    }
    // Set only once the stream is ready, so the state callback cannot report an end for a start
    // that never succeeded.
    running_ = true;
}

void PulseAudioInput::streamStateChangedLocked() {
    const pa_stream_state_t state = pa_stream_get_state(stream_);
    if (!PA_STREAM_IS_GOOD(state) && running_ && !stopping_) {
        // The source went away (a device unplugged, the server gone). Nothing more will arrive; the recording
        // keeps what it has until it is stopped.
        running_ = false;
        SystemLog::write(QStringLiteral("audio input ended: ") + serverError(context_));
    }
    // Signals on every change, which is what wakes the waitLocked call in start.
    pa_threaded_mainloop_signal(mainloop_, 0);
}

// Each peek and drop pair consumes one fragment, and the loop runs until nothing readable remains.
void PulseAudioInput::readAvailableLocked() {
    const std::size_t bufferSamples = pending_.size();
    while (pa_stream_readable_size(stream_) > 0) {
        const void* data = nullptr;
        size_t bytes = 0;
        if (pa_stream_peek(stream_, &data, &bytes) < 0)
            return;
        if (bytes == 0)
            return; // nothing queued after all
        if (data && !stopping_) {
            // Fragments need not line up with our buffers: fill the pending buffer and hand over every full
            // one.
            const float* samples = static_cast<const float*>(data);
            std::size_t count = bytes / sizeof(float);
            while (count > 0) {
                // For example, with 960-sample buffers, 700 samples pending and a 500-sample
                // fragment, 260 samples complete a buffer that is handed over, and the remaining
                // 240 start the next one.
                const std::size_t taken = std::min(count, bufferSamples - pendingSamples_);
                std::memcpy(pending_.data() + pendingSamples_, samples, taken * sizeof(float));
                pendingSamples_ += taken;
                samples += taken;
                count -= taken;
                if (pendingSamples_ == bufferSamples) {
                    pendingSamples_ = 0;
                    if (tap_)
                        tap_(AudioInputBuffer{format_, pending_.data(), framesPerBuffer_});
                }
            }
        }
        // data == nullptr with bytes > 0 is a hole in the stream (audio the server lost): it is skipped.
        pa_stream_drop(stream_);
    }
}

// Callbacks are detached before the disconnect so no callback reaches a half torn-down stream.
// Only a stream in a good state is disconnected.
void PulseAudioInput::stopStreamLocked() {
    if (!stream_)
        return;
    stopping_ = true;
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)))
        pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
    tap_ = nullptr;
    running_ = false;
}

void PulseAudioInput::stop() {
    // Without a loop, nothing has been started.
    if (!mainloop_)
        return;
    // Taking the lock waits for a tap call in progress: taps run on the event thread with the lock held.
    Locked lock(mainloop_);
    stopStreamLocked();
}

// Read without the lock from any thread. It turns false on stop or when the source ends.
bool PulseAudioInput::isRunning() const {
    return running_;
}
