#pragma once

#include "Platform/AudioInput.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>

class AudioFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An audio file open for writing. Destroying the writer completes the file's header and closes it.
class AudioFileWriter {
public:
    virtual ~AudioFileWriter() = default;

    // Appends `frames` frames of interleaved 16-bit samples. On failure returns false and describes the
    // error.
    virtual bool write(const std::int16_t* samples, std::uint32_t frames, QString& error) = 0;
};

// Creates (or replaces) the file at a local path for writing audio in `format`; throws AudioFileError.
using AudioFileWriterFactory =
    std::function<std::unique_ptr<AudioFileWriter>(const QString& path, const AudioFormat& format)>;
