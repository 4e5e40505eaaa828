/*
 * Tests SoundCues against a FakeCuePlayer that records each play's path and volume, and fails to
 * load any path listed in its undecodable set. At construction, SoundCues looks for each cue file
 * in the given folders in order and logs one line for every cue it cannot load. Later, each play
 * of a loaded cue is handed to the player, while an unloaded cue stays silent.
 */
#include "Quillsong/engine/SoundCues.h"

#include "Platform/SystemLog.h"
#include "Support/FakeCuePlayer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// A resource folder holding copies of the real cue files named in present.
QString folderWith(QTemporaryDir& dir, const QStringList& present) {
    // Copies come from the shipped resources, so they load as real cues.
    for (const QString& name : present)
        EXPECT_TRUE(QFile::copy(QStringLiteral(QUILLSONG_RESOURCES_DIR "/") + name, dir.filePath(name)));
    // The files last only as long as dir.
    return dir.path();
}

// Expects a volume of 0.5, and every repeated play to reach the player.
TEST(SoundCues, TheShippedCuesLoadAtHalfVolumeAndPlayEachTime) {
    SystemLog::Capture log;
    FakeCuePlayer player;
    SoundCues cues(player, {QStringLiteral(QUILLSONG_RESOURCES_DIR)});
    // All three shipped cues load, so nothing is logged.
    EXPECT_TRUE(log.lines().isEmpty());
    cues.play(SoundCues::Cue::start);
    cues.play(SoundCues::Cue::start);
    cues.play(SoundCues::Cue::processing);
    cues.play(SoundCues::Cue::done);
    ASSERT_EQ(player.plays.size(), 4);
    const QStringList expected{"cue-start.mp3", "cue-start.mp3", "cue-processing.mp3", "cue-done.mp3"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(player.plays[i].path.endsWith("/" + expected[i])) << player.plays[i].path.toStdString();
        EXPECT_EQ(player.plays[i].volume, 0.5);
    }
}

// An undecodable file logs the same "missing" line as an absent one.
TEST(SoundCues, AMissingOrBrokenCueLogsOneLineAndTheOthersStillPlay) {
    struct Case {
        const char* name;
        QStringList present;
        QStringList undecodable;
        QStringList logged;
        QList<SoundCues::Cue> silent;
    };
    const Case cases[] = {
        {"processing missing",
         {"cue-start.mp3", "cue-done.mp3"},
         {},
         {"sound cue missing: cue-processing.mp3"},
         {SoundCues::Cue::processing}},
        {"done undecodable",
         {"cue-start.mp3", "cue-processing.mp3", "cue-done.mp3"},
         {"cue-done.mp3"},
         {"sound cue missing: cue-done.mp3"},
         {SoundCues::Cue::done}},
        {"all missing",
         {},
         {},
         {"sound cue missing: cue-start.mp3", "sound cue missing: cue-processing.mp3",
          "sound cue missing: cue-done.mp3"},
         {SoundCues::Cue::start, SoundCues::Cue::processing, SoundCues::Cue::done}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString folder = folderWith(dir, c.present);
        FakeCuePlayer player;
        // The fake matches full paths, so the names are joined onto the folder.
        for (const QString& name : c.undecodable)
            player.undecodable << QDir(folder).filePath(name);
        SystemLog::Capture log;
        SoundCues cues(player, {folder});
        EXPECT_EQ(log.lines(), c.logged);
        // Each cue is played once; a silent cue adds no play.
        for (SoundCues::Cue cue : SoundCues::allCues) {
            const qsizetype before = player.plays.size();
            cues.play(cue);
            EXPECT_EQ(player.plays.size() - before, c.silent.contains(cue) ? 0 : 1)
                << SoundCues::rawValue(cue).toStdString();
        }
    }
}

// The first folder holding a file wins, so a copy beside the executable overrides the source tree's.
TEST(SoundCues, LooksThroughTheFoldersInOrder) {
    QTemporaryDir first;
    // The first folder holds only done, so start falls through to the resource folder.
    folderWith(first, {"cue-done.mp3"});
    FakeCuePlayer player;
    SoundCues cues(player, {first.path(), QStringLiteral(QUILLSONG_RESOURCES_DIR)});
    cues.play(SoundCues::Cue::done);
    cues.play(SoundCues::Cue::start);
    ASSERT_EQ(player.plays.size(), 2);
    EXPECT_TRUE(player.plays[0].path.startsWith(first.path()));
    EXPECT_TRUE(player.plays[1].path.startsWith(QStringLiteral(QUILLSONG_RESOURCES_DIR)));
}

} // namespace
