#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

// A WAVE file read back by hand, independently of the library that wrote it.
struct WaveFile {
    int formatTag = 0; // 1 = integer PCM
    int channels = 0;
    int sampleRate = 0;
    int bitsPerSample = 0;
    std::vector<std::int16_t> samples; // 16-bit little-endian data, as stored
};

// Nothing when the file is missing or not a well-formed RIFF/WAVE file whose sizes agree with its length.
std::optional<WaveFile> readWaveFile(const QString& path);
