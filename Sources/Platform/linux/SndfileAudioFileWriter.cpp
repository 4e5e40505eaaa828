/*
 * Opens a recording file at a path and checks the opened descriptor before emptying it. It then
 * hands the descriptor to libsndfile, which writes 16-bit PCM WAVE frames through it. All checks
 * run on the open descriptor, so they describe the very file that will be written, not whatever
 * the path names later. The writer owns both the SNDFILE and the descriptor and releases them in
 * its destructor.
 */
#include "Platform/linux/SndfileAudioFileWriter.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void fail(const QString& path, const QString& reason) {
    throw AudioFileError((path + QStringLiteral(": ") + reason).toStdString());
}

QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

std::unique_ptr<AudioFileWriter> SndfileAudioFileWriter::open(const QString& path,
                                                              const AudioFormat& format) {
    // The upper bound keeps the int conversion into SF_INFO's samplerate field in range.
    if (format.commonFormat != AudioFormat::Sample::Int16 || !(format.sampleRate > 0) ||
        format.channelCount == 0 || format.sampleRate > 0x7fffffff)
        fail(path, QStringLiteral("unsupported audio format"));

    const QByteArray nativePath = QFile::encodeName(path);
    // Not O_TRUNC: the file is checked before anything in it is touched. O_NONBLOCK keeps a FIFO planted at
    // the path from hanging us; it changes nothing for the regular file that passes the checks below.
    const int fd =
        ::open(nativePath.constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
        fail(path, systemError(errno));
    // Closes the descriptor before throwing, so no refusal after the open leaks it; fail never
    // returns.
    auto refuse = [&](const QString& reason) {
        ::close(fd);
        fail(path, reason);
    };
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        refuse(systemError(errno));
    if (!S_ISREG(info.st_mode))
        refuse(QStringLiteral("not a regular file"));
    if (info.st_uid != ::geteuid())
        refuse(QStringLiteral("owned by another user"));
    if (info.st_nlink != 1)
        refuse(QStringLiteral("file has other names (hard links)"));
    // Emptying comes only after every check passes, so a refused file keeps its contents.
    if (::fchmod(fd, 0600) != 0 || ::ftruncate(fd, 0) != 0)
        refuse(systemError(errno));

    SF_INFO sfInfo{};
    sfInfo.samplerate = int(format.sampleRate);
    sfInfo.channels = int(format.channelCount);
    sfInfo.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    // SF_FALSE tells libsndfile not to close the descriptor itself; the destructor closes it after
    // sf_close.
    SNDFILE* file = sf_open_fd(fd, SFM_WRITE, &sfInfo, SF_FALSE);
    if (!file)
        refuse(QString::fromUtf8(sf_strerror(nullptr)));
    return std::unique_ptr<AudioFileWriter>(new SndfileAudioFileWriter(fd, file));
}

SndfileAudioFileWriter::~SndfileAudioFileWriter() {
    sf_close(file_);
    ::close(fd_);
}

bool SndfileAudioFileWriter::write(const std::int16_t* samples, std::uint32_t frames, QString& error) {
    const sf_count_t written = sf_writef_short(file_, samples, frames);
    // A short count is treated as a failure, and the error text comes from this file's libsndfile
    // state.
    if (written == sf_count_t(frames))
        return true;
    error = QString::fromUtf8(sf_strerror(file_));
    return false;
}
