/*
 * Decodes MP3 cue files into 32-bit float samples with mpg123 and plays them through PulseAudio on
 * a threaded main loop. load() decodes a whole file into memory and files it under a new SoundId.
 * play() reconnects a failed context, parks the id in pending_ until the context is ready, then
 * opens a playback stream. That stream's state callback writes every sample at once and asks for a
 * drain, and the drain callback closes the stream. sounds_, pending_, context_ and contextFailed_
 * are touched only with the loop's lock held: public methods take it through LoopLock, and the
 * loop thread runs its callbacks already holding it.
 */
#include "Platform/linux/PulseAudioCuePlayer.h"

#include "Platform/SystemLog.h"

#include <QFile>
#include <QFileInfo>
#include <mpg123.h>
#include <pulse/pulseaudio.h>

namespace {

// Holds the main loop's lock for a scope (the loop thread's callbacks run with it held).
class LoopLock {
public:
    explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
    ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pa_threaded_mainloop* loop_;
};

// error may be null, for callers that want no reason.
void setError(QString* error, const QString& text) {
    if (error)
        *error = text;
}

} // namespace

// Returns interleaved float samples for the whole file, or nullopt with a reason when the file is
// missing, the decoder fails, the format changes mid-file, or there is no audio.
std::optional<PulseAudioCuePlayer::Decoded> PulseAudioCuePlayer::decode(const QString& path, QString* error) {
    if (!QFileInfo(path).isFile()) {
        setError(error, QStringLiteral("no such file"));
        return std::nullopt;
    }
    int status = MPG123_OK;
    mpg123_handle* handle = mpg123_new(nullptr, &status);
    if (!handle) {
        setError(error, QString::fromUtf8(mpg123_plain_strerror(status)));
        return std::nullopt;
    }
    // MPG123_QUIET keeps the library from printing its own messages.
    mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    // Float output at whatever rate and channel count the file has.
    mpg123_format_none(handle);
    const long* rates = nullptr;
    size_t rateCount = 0;
    // Every rate the library knows is accepted, mono or stereo, but only as float32, so the read
    // bytes can be reinterpreted as floats below.
    mpg123_rates(&rates, &rateCount);
    for (size_t i = 0; i < rateCount; ++i)
        mpg123_format(handle, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);

    Decoded decoded;
    // Each failure after mpg123_new goes through here so the handle is closed and freed exactly
    // once.
    auto fail = [&](const QString& text) {
        setError(error, text);
        mpg123_close(handle);
        mpg123_delete(handle);
        return std::nullopt;
    };
    const QByteArray localPath = QFile::encodeName(path);
    if (mpg123_open(handle, localPath.constData()) != MPG123_OK)
        return fail(QString::fromUtf8(mpg123_strerror(handle)));
    long rate = 0;
    int channels = 0, encoding = 0;
    if (mpg123_getformat(handle, &rate, &channels, &encoding) != MPG123_OK)
        return fail(QString::fromUtf8(mpg123_strerror(handle)));
    decoded.rate = int(rate);
    decoded.channels = channels;
    std::vector<unsigned char> buffer(64 * 1024);
    for (;;) {
        size_t bytes = 0;
        // A read can return bytes together with DONE or NEW_FORMAT, so they are appended before
        // the status is judged; 65536 bytes become 16384 floats.
        status = mpg123_read(handle, buffer.data(), buffer.size(), &bytes);
        const float* samples = reinterpret_cast<const float*>(buffer.data());
        decoded.samples.insert(decoded.samples.end(), samples, samples + bytes / sizeof(float));
        if (status == MPG123_DONE)
            break;
        if (status == MPG123_NEW_FORMAT) {
            mpg123_getformat(handle, &rate, &channels, &encoding);
            // Encoding stays float by the format set above; only rate and channel count can
            // differ, and a change would garble the single stored buffer.
            if (int(rate) != decoded.rate || channels != decoded.channels)
                return fail(QStringLiteral("the format changes within the file"));
            continue;
        }
        if (status != MPG123_OK)
            return fail(QString::fromUtf8(mpg123_strerror(handle)));
    }
    mpg123_close(handle);
    mpg123_delete(handle);
    if (decoded.samples.empty()) {
        setError(error, QStringLiteral("no audio in the file"));
        return std::nullopt;
    }
    return decoded;
}

PulseAudioCuePlayer::PulseAudioCuePlayer() {
    loop_ = pa_threaded_mainloop_new();
    // On failure loop_ stays null, and every public method then returns early.
    if (!loop_ || pa_threaded_mainloop_start(loop_) < 0) {
        SystemLog::write(QStringLiteral("sound output unavailable: cannot start the PulseAudio main loop"));
        if (loop_)
            pa_threaded_mainloop_free(loop_);
        loop_ = nullptr;
        return;
    }
    // The loop thread is already running, so the lock is taken before connectContext touches the
    // context.
    LoopLock lock(loop_);
    connectContext();
}

PulseAudioCuePlayer::~PulseAudioCuePlayer() {
    if (!loop_)
        return;
    {
        LoopLock lock(loop_);
        for (auto& [id, sound] : sounds_)
            closeStream(sound);
        if (context_) {
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
            context_ = nullptr;
        }
    }
    // The loop thread is stopped only after the lock is released.
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
}

// Lock held.
void PulseAudioCuePlayer::connectContext() {
    // The old context's callback is removed first, so its disconnect cannot reach
    // contextStateChanged and mark the new connection failed.
    if (context_) {
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
    }
    // A connect that does not fail at once reports its outcome later, in contextStateChanged.
    contextFailed_ = false;
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Quillsong");
    pa_context_set_state_callback(context_, &PulseAudioCuePlayer::contextStateChanged, this);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0) {
        SystemLog::write(QStringLiteral("sound output unavailable: ") +
                         QString::fromUtf8(pa_strerror(pa_context_errno(context_))));
        contextFailed_ = true;
    }
}

void PulseAudioCuePlayer::contextStateChanged(pa_context* context, void* self) {
    auto* player = static_cast<PulseAudioCuePlayer*>(self);
    switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY: {
        // The set is taken out before streams start, so an id played several times while
        // connecting starts only once.
        const std::set<SoundId> pending = std::move(player->pending_);
        player->pending_.clear();
        for (SoundId id : pending)
            player->startStream(id);
        break;
    }
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        // A connect that failed at once has already been logged, so each failure is logged once.
        if (!player->contextFailed_) {
            SystemLog::write(QStringLiteral("sound output unavailable: ") +
                             QString::fromUtf8(pa_strerror(pa_context_errno(context))));
        }
        player->contextFailed_ = true;
        player->pending_.clear();
        // The streams died with the connection.
        for (auto& [id, sound] : player->sounds_) {
            if (sound.stream) {
                pa_stream_set_state_callback(sound.stream, nullptr, nullptr);
                pa_stream_unref(sound.stream);
                sound.stream = nullptr;
            }
        }
        break;
    default:
        break;
    }
}

CuePlayer::SoundId PulseAudioCuePlayer::load(const QString& path, QString* error) {
    std::optional<Decoded> decoded = decode(path, error);
    if (!decoded)
        return NoSound;
    if (!loop_) {
        setError(error, QStringLiteral("no sound output"));
        return NoSound;
    }
    // Decoding above runs without the lock, so reading the file never stalls the loop thread.
    LoopLock lock(loop_);
    const SoundId id = nextId_++;
    Sound& sound = sounds_[id];
    sound.name = QFileInfo(path).fileName().toUtf8();
    sound.audio = std::move(*decoded);
    return id;
}

void PulseAudioCuePlayer::setVolume(SoundId id, double volume) {
    if (!loop_)
        return;
    LoopLock lock(loop_);
    // An unknown id is ignored; the volume takes effect at the next play, when the samples are
    // scaled.
    if (auto it = sounds_.find(id); it != sounds_.end())
        it->second.volume = volume;
}

void PulseAudioCuePlayer::play(SoundId id) {
    if (!loop_)
        return;
    LoopLock lock(loop_);
    if (!sounds_.count(id))
        return;
    // A server that went away (restarted, for example) is tried again at the next cue.
    if (contextFailed_ || !context_)
        connectContext();
    // Still failed means the new connect failed at once, and this cue is dropped.
    if (contextFailed_)
        return;
    // A parked cue starts when the context turns READY; if the context fails first, pending_ is
    // cleared and the cue never sounds.
    if (pa_context_get_state(context_) != PA_CONTEXT_READY) {
        pending_.insert(id);
        return;
    }
    startStream(id);
}

// Lock held.
void PulseAudioCuePlayer::closeStream(Sound& sound) {
    if (!sound.stream)
        return;
    pa_stream_set_state_callback(sound.stream, nullptr, nullptr);
    pa_stream_disconnect(sound.stream);
    pa_stream_unref(sound.stream);
    sound.stream = nullptr;
}

// Lock held.
void PulseAudioCuePlayer::startStream(SoundId id) {
    auto it = sounds_.find(id);
    if (it == sounds_.end())
        return;
    Sound& sound = it->second;
    closeStream(sound); // a copy still sounding stops here
    // Native-endian float32 matches what decode produced, at the file's own rate and channel
    // count.
    pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, uint32_t(sound.audio.rate), uint8_t(sound.audio.channels)};
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, "event");
    sound.stream = pa_stream_new_with_proplist(context_, sound.name.constData(), &spec, nullptr, properties);
    pa_proplist_free(properties);
    if (!sound.stream) {
        SystemLog::write(QStringLiteral("sound cue not played: ") +
                         QString::fromUtf8(pa_strerror(pa_context_errno(context_))));
        return;
    }
    // The stream state callback finds the Sound by comparing stream pointers, so sound.stream must
    // be set before connecting.
    pa_stream_set_state_callback(sound.stream, &PulseAudioCuePlayer::streamStateChanged, this);
    if (pa_stream_connect_playback(sound.stream, nullptr, nullptr, PA_STREAM_NOFLAGS, nullptr, nullptr) < 0) {
        SystemLog::write(QStringLiteral("sound cue not played: ") +
                         QString::fromUtf8(pa_strerror(pa_context_errno(context_))));
        closeStream(sound);
    }
}

void PulseAudioCuePlayer::streamStateChanged(pa_stream* stream, void* self) {
    auto* player = static_cast<PulseAudioCuePlayer*>(self);
    // A stream already closed matches no Sound, and its callback does nothing.
    for (auto& [id, sound] : player->sounds_) {
        if (sound.stream != stream)
            continue;
        const pa_stream_state_t state = pa_stream_get_state(stream);
        if (state == PA_STREAM_READY) {
            // The whole cue at once: the server queues it, and a few hundred milliseconds fit its buffer.
            std::vector<float> scaled(sound.audio.samples);
            for (float& sample : scaled)
                sample = float(sample * sound.volume);
            pa_stream_write(stream, scaled.data(), scaled.size() * sizeof(float), nullptr, 0,
                            PA_SEEK_RELATIVE);
            // When the drain completes, streamDrained closes the stream.
            if (pa_operation* op = pa_stream_drain(stream, &PulseAudioCuePlayer::streamDrained, player))
                pa_operation_unref(op);
        } else if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
            pa_stream_set_state_callback(stream, nullptr, nullptr);
            pa_stream_unref(stream);
            sound.stream = nullptr;
        }
        return;
    }
}

// success is not checked: the stream is closed whether or not the drain succeeded.
void PulseAudioCuePlayer::streamDrained(pa_stream* stream, int success, void* self) {
    auto* player = static_cast<PulseAudioCuePlayer*>(self);
    for (auto& [id, sound] : player->sounds_) {
        if (sound.stream == stream)
            player->closeStream(sound);
    }
}
