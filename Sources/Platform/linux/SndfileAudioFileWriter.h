#pragma once

#include "Platform/AudioFileWriter.h"

typedef struct sf_private_tag SNDFILE;

// A 16-bit PCM WAVE file written with libsndfile.
//
// The file usually lives in a directory every user can write to (/tmp), so it is opened the way such files
// must be: a symbolic link at the path is not followed, a file that is not a plain file of ours with a single
// name is refused, and the file is made readable by its owner only. Another user can then neither redirect
// the recording into one of our files nor listen to it.
class SndfileAudioFileWriter final : public AudioFileWriter {
public:
    // Throws AudioFileError (with the path and the reason) when the file cannot be opened safely or the
    // format is not 16-bit integer.
    static std::unique_ptr<AudioFileWriter> open(const QString& path, const AudioFormat& format);

    ~SndfileAudioFileWriter() override;
    SndfileAudioFileWriter(const SndfileAudioFileWriter&) = delete;
    SndfileAudioFileWriter& operator=(const SndfileAudioFileWriter&) = delete;

    bool write(const std::int16_t* samples, std::uint32_t frames, QString& error) override;

private:
    SndfileAudioFileWriter(int fd, SNDFILE* file) : fd_(fd), file_(file) {}

    int fd_;
    SNDFILE* file_;
};
