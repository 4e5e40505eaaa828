#include "Quillsong/engine/SoundCues.h"

#include "Platform/SystemLog.h"
#include "Platform/linux/PulseAudioCuePlayer.h"
#include "Support/Desktop.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// How many playback streams this process has open on the sound server for the cue file name.
int streamsOf(const QString& fileName) {
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), {"list", "sink-inputs"});
    if (!pactl.waitForFinished(5000))
        return -1;
    const QString pid = QString::number(QCoreApplication::applicationPid());
    int count = 0;
    for (const QString& block : QString::fromUtf8(pactl.readAllStandardOutput()).split("Sink Input #")) {
        if (block.contains("media.name = \"" + fileName + "\"") &&
            block.contains("application.process.id = \"" + pid + "\""))
            ++count;
    }
    return count;
}

// The real player on the test desktop's sound server, from a resource folder that lacks the processing cue:
// one log line for it, the others play, a cue played again starts over instead of overlapping, and the
// stream closes once the cue has sounded.
TEST(SoundCuesOnTheDesktop, PlaysWhatLoadedAndRestartsInsteadOfOverlapping) {
    QUILLSONG_REQUIRE_DESKTOP();
    QTemporaryDir dir;
    for (const char* name : {"cue-start.mp3", "cue-done.mp3"})
        ASSERT_TRUE(QFile::copy(QStringLiteral(QUILLSONG_RESOURCES_DIR "/") + name, dir.filePath(name)));
    PulseAudioCuePlayer player;
    SystemLog::Capture log;
    SoundCues cues(player, {dir.path()});
    EXPECT_EQ(log.lines(), QStringList{"sound cue missing: cue-processing.mp3"});

    cues.play(SoundCues::Cue::processing);
    cues.play(SoundCues::Cue::done);
    EXPECT_TRUE(waitUntil([] { return streamsOf("cue-done.mp3") == 1; }, 3000));
    EXPECT_EQ(streamsOf("cue-processing.mp3"), 0);

    cues.play(SoundCues::Cue::start);
    EXPECT_TRUE(waitUntil([] { return streamsOf("cue-start.mp3") == 1; }, 3000));
    int most = 0;
    for (int i = 0; i < 3; ++i) {
        cues.play(SoundCues::Cue::start);
        waitUntil([] { return false; }, 60);
        most = std::max(most, streamsOf("cue-start.mp3"));
    }
    EXPECT_EQ(most, 1);
    EXPECT_TRUE(
        waitUntil([] { return streamsOf("cue-start.mp3") == 0 && streamsOf("cue-done.mp3") == 0; }, 3000));
    EXPECT_TRUE(log.lines().size() == 1) << log.lines().join("\n").toStdString();
}

} // namespace
