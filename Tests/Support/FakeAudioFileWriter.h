#pragma once

#include "Platform/AudioFileWriter.h"

#include <vector>

// An audio file kept in memory, shared with the test that made it.
struct FakeAudioFile {
    QString path;
    std::vector<std::int16_t> samples;
    bool open = false;
    // When set, every write fails with this message.
    QString failure;
};

class FakeAudioFileWriter final : public AudioFileWriter {
public:
    explicit FakeAudioFileWriter(FakeAudioFile& file) : file_(file) { file_.open = true; }
    ~FakeAudioFileWriter() override { file_.open = false; }

    bool write(const std::int16_t* samples, std::uint32_t frames, QString& error) override {
        if (!file_.failure.isEmpty()) {
            error = file_.failure;
            return false;
        }
        file_.samples.insert(file_.samples.end(), samples, samples + frames);
        return true;
    }

private:
    FakeAudioFile& file_;
};
