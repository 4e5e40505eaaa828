/*
 * Checks the writer that stores a recording as a WAV file: samples given in several writes end up
 * as one 16-bit mono file, and opening refuses anything at the path but a plain file of the user's
 * own, leaving the file readable only by its owner. Each case of the second test removes the path,
 * so the next one starts from nothing there.
 */
#include "Platform/linux/SndfileAudioFileWriter.h"

#include "Support/ScratchHome.h"
#include "Support/WaveFile.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const AudioFormat Pcm16kMono{AudioFormat::Sample::Int16, 16000, 1};

// QFile::encodeName gives the path as the local 8-bit bytes the POSIX calls below take.
QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

} // namespace

TEST(SndfileAudioFileWriter, Writes16BitMonoWave) {
    QTemporaryDir dir;
    const QString path = dir.filePath("out.wav");
    {
        auto writer = SndfileAudioFileWriter::open(path, Pcm16kMono);
        const std::int16_t samples[] = {0, 1, -1, 32767, -32768, 1234};
        QString error;
        // Two writes of 3 frames each must come out as one run of six samples, in order, including
        // both 16-bit extremes.
        ASSERT_TRUE(writer->write(samples, 3, error));
        ASSERT_TRUE(writer->write(samples + 3, 3, error));
    }
    const auto wave = readWaveFile(path);
    ASSERT_TRUE(wave);
    // Format tag 1 is WAV's tag for integer PCM.
    EXPECT_EQ(wave->formatTag, 1);
    EXPECT_EQ(wave->sampleRate, 16000);
    EXPECT_EQ(wave->channels, 1);
    EXPECT_EQ(wave->bitsPerSample, 16);
    EXPECT_EQ(wave->samples, (std::vector<std::int16_t>{0, 1, -1, 32767, -32768, 1234}));
}

// The recording lives in /tmp, where any user can put things at its path beforehand.
TEST(SndfileAudioFileWriter, OpensOnlyAPlainFileOfOursAndKeepsItPrivate) {
    QTemporaryDir dir;
    const QString path = dir.filePath("quillsong-last.wav");
    const QString target = dir.filePath("precious.txt");
    writeFile(target, "keep me");

    {
        SCOPED_TRACE("a new file is created for the owner only");
        ::umask(022);
        SndfileAudioFileWriter::open(path, Pcm16kMono);
        struct stat info {};
        ASSERT_EQ(::stat(native(path).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        QFile::remove(path);
    }
    {
        SCOPED_TRACE("an existing file of ours is emptied and made private");
        writeFile(path, "an older recording");
        // Starting the old file at 0644 shows the writer narrows the mode of an existing file too.
        ASSERT_EQ(::chmod(native(path).constData(), 0644), 0);
        SndfileAudioFileWriter::open(path, Pcm16kMono);
        struct stat info {};
        ASSERT_EQ(::stat(native(path).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        // readWaveFile succeeds only once the text has been replaced by a WAV file.
        EXPECT_TRUE(readWaveFile(path)) << "the old contents were replaced";
        QFile::remove(path);
    }
    {
        SCOPED_TRACE("a symbolic link is not followed");
        ASSERT_EQ(::symlink(native(target).constData(), native(path).constData()), 0);
        try {
            SndfileAudioFileWriter::open(path, Pcm16kMono);
            ADD_FAILURE() << "opened through a symbolic link";
        } catch (const AudioFileError& error) {
            // The error message starts with the path followed by a colon and a space.
            EXPECT_TRUE(QString::fromStdString(error.what()).startsWith(path + ": ")) << error.what();
        }
        EXPECT_EQ(readFile(target), "keep me");
        QFile::remove(path);
    }
    {
        SCOPED_TRACE("a second name of another file is refused");
        // A hard link to target is a plain file of ours, yet opening through it must be refused
        // and leave target unchanged.
        ASSERT_EQ(::link(native(target).constData(), native(path).constData()), 0);
        EXPECT_THROW(SndfileAudioFileWriter::open(path, Pcm16kMono), AudioFileError);
        EXPECT_EQ(readFile(target), "keep me");
        QFile::remove(path);
    }
    {
        SCOPED_TRACE("a FIFO neither blocks nor is written");
        // No process reads this FIFO, so a writer that opened it for writing would block and the
        // test would hang instead of failing.
        ASSERT_EQ(::mkfifo(native(path).constData(), 0666), 0);
        EXPECT_THROW(SndfileAudioFileWriter::open(path, Pcm16kMono), AudioFileError);
        QFile::remove(path);
    }
    // Only root can hand the file to another user, so this case runs only as root, with a
    // different uid and gid.
    if (::geteuid() == 0) {
        SCOPED_TRACE("a file of another user is refused");
        writeFile(path, "theirs");
        ASSERT_EQ(::chown(native(path).constData(), 65534, 65534), 0);
        EXPECT_THROW(SndfileAudioFileWriter::open(path, Pcm16kMono), AudioFileError);
        EXPECT_EQ(readFile(path), "theirs");
    }
}
