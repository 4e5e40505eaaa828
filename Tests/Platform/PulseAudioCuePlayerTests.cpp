/*
 * Checks PulseAudioCuePlayer::decode, which turns an MP3 path into samples with a rate, a channel
 * count and a seconds() length, or returns nothing and fills the error string. One test decodes
 * the cues in the resources directory; the other gives it a missing, an empty and a non-MP3 file.
 */
#include "Platform/linux/PulseAudioCuePlayer.h"

#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>

namespace {

// The shipped cues decode whole: their length to the millisecond (the encoder's padding trimmed), mono,
// peaking near the -4 dBFS they were made with.
TEST(PulseAudioCuePlayerDecode, DecodesTheShippedCues) {
    const struct {
        const char* file;
        double seconds;
    } cues[] = {{"cue-start.mp3", 0.26}, {"cue-processing.mp3", 0.26}, {"cue-done.mp3", 0.35}};
    for (const auto& cue : cues) {
        SCOPED_TRACE(cue.file);
        QString error;
        const auto decoded =
            PulseAudioCuePlayer::decode(QStringLiteral(QUILLSONG_RESOURCES_DIR "/") + cue.file, &error);
        ASSERT_TRUE(decoded) << error.toStdString();
        EXPECT_EQ(decoded->rate, 44100);
        EXPECT_EQ(decoded->channels, 1);
        // A tolerance of 0.002 s is about 88 samples at 44100 Hz.
        EXPECT_NEAR(decoded->seconds(), cue.seconds, 0.002);
        float peak = 0;
        for (float s : decoded->samples)
            peak = std::max(peak, std::fabs(s));
        // -4 dBFS is about 0.63 linear, so the bounds bracket it on both sides.
        EXPECT_GT(peak, 0.5f);
        EXPECT_LT(peak, 0.75f);
    }
}

TEST(PulseAudioCuePlayerDecode, RefusesMissingEmptyAndForeignFiles) {
    QTemporaryDir dir;
    const QString empty = dir.filePath("empty.mp3");
    const QString text = dir.filePath("text.mp3");
    // Opening for writing creates the file with zero bytes.
    QFile(empty).open(QIODevice::WriteOnly);
    QFile file(text);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // 4096 'x' bytes give content that holds no MP3 frame sync.
    file.write(QByteArray(4096, 'x'));
    file.close();
    for (const QString& path : {dir.filePath("missing.mp3"), empty, text}) {
        SCOPED_TRACE(path.toStdString());
        QString error;
        EXPECT_FALSE(PulseAudioCuePlayer::decode(path, &error));
        // A refusal must also say why through the error string.
        EXPECT_FALSE(error.isEmpty());
    }
}

} // namespace
