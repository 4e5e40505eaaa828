#include "Quillsong/engine/Log.h"

#include "Platform/LogText.h"
#include "Platform/SystemLog.h"
#include "Quillsong/engine/AppPaths.h"

#include <QFile>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace Log {
namespace {

constexpr off_t cutAbove = 1'000'000;
constexpr off_t keepAfterCut = 500'000;

struct Append {
    std::string folder;  // the configuration folder, encoded for the file system
    std::string message; // UTF-8
};

// "2026-12-11T00:29:52.123Z", the time of writing in UTC with milliseconds.
std::string timestamp() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    const std::time_t seconds = system_clock::to_time_t(now);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(millis));
    return text;
}

// mkdir -p with default permissions; failures show up later as a file that cannot be opened.
void makeFolders(const std::string& path) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        ::mkdir(path.substr(0, slash).c_str(), 0777);
    ::mkdir(path.c_str(), 0777);
}

bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// Keeps only the file's last bytes once it has passed the limit. Counts bytes, not lines: the file may then
// start in the middle of a line, even inside a UTF-8 sequence; the lines appended afterwards are whole. Works
// on the descriptor the line was written through, so it cuts the file that was checked, nothing else.
void rotateIfNeeded(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_size <= cutAbove)
        return;
    std::string tail(static_cast<size_t>(keepAfterCut), '\0');
    size_t got = 0;
    while (got < tail.size()) {
        const ssize_t n =
            ::pread(fd, tail.data() + got, tail.size() - got, info.st_size - keepAfterCut + got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    if (got != tail.size())
        return; // could not read the tail: leave the file as it is
    // O_APPEND puts the write at the new end, that is at the start of the emptied file.
    if (::ftruncate(fd, 0) == 0)
        writeAll(fd, tail.data(), tail.size());
}

// Opens the log file for appending and cutting, or says why not. Only a regular file of ours with no other
// name is written: O_NOFOLLOW refuses a symbolic link (lines would land, and the cut would apply, wherever it
// points), O_NONBLOCK keeps a FIFO planted at the path from hanging the worker, and the checks on the open
// descriptor refuse a device, a FIFO, another user's file and a hard link to a file elsewhere.
int openLogFile(const std::string& path, std::string& why) {
    const int fd =
        ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        why = errno == ELOOP ? "a symbolic link" : std::strerror(errno);
        return -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        why = std::strerror(errno);
    else if (!S_ISREG(info.st_mode))
        why = "not a regular file";
    else if (info.st_uid != ::geteuid())
        why = "owned by another user";
    else if (info.st_nlink != 1)
        why = "file has other names (hard links)";
    else
        return fd;
    ::close(fd);
    return -1;
}

// Only plain system calls here, no Qt: the worker may still be running while the process tears down its
// globals at exit. Returns why the file was refused, or nothing when the line was written (or lost to a
// failed write, which is not worth a report).
std::optional<std::string> append(const Append& item) {
    const std::string line = timestamp() + "  " + item.message + "\n";
    makeFolders(item.folder);
    const std::string path = item.folder + "/quillsong.log";
    std::string why;
    const int fd = openLogFile(path, why);
    if (fd < 0)
        return path + ": " + why;
    if (writeAll(fd, line.data(), line.size()))
        rotateIfNeeded(fd);
    ::close(fd);
    return std::nullopt;
}

// The serial queue and its one worker thread. Made on first use and never destroyed, so nothing about it
// can run or fail in the process's exit: the thread is detached and simply ends with the process.
class Writer {
public:
    Writer() {
        try {
            std::thread([this] { run(); }).detach();
        } catch (const std::system_error&) {
            inline_ = true; // no thread to be had: write on the caller's thread rather than lose lines
        }
    }

    void enqueue(Append item) {
        if (inline_) {
            std::lock_guard lock(mutex_);
            noteOutcome(append(item));
            return;
        }
        bool reportBehind = false;
        {
            std::lock_guard lock(mutex_);
            // A stuck file system must not make the queue grow without end: past this much, lines wait
            // nowhere but in the system log.
            if (pendingBytes_ + item.message.size() > maxPendingBytes) {
                reportBehind = !behindReported_;
                behindReported_ = true;
            } else {
                pendingBytes_ += item.message.size();
                queue_.push_back(std::move(item));
                ++queued_;
            }
        }
        if (reportBehind)
            SystemLog::write(
                QStringLiteral("log file writer is behind: lines are left out of the file until it "
                               "catches up"));
        else
            wake_.notify_one();
    }

    void waitUntilWritten() {
        std::unique_lock lock(mutex_);
        const unsigned long long target = queued_;
        done_.wait(lock, [&] { return written_ >= target; });
    }

    void hold(bool held) {
        {
            std::lock_guard lock(mutex_);
            held_ = held;
        }
        wake_.notify_one();
    }

    // At exit: give the lines already queued a moment to reach the file, but never hold the exit up for
    // long (a hung file system must not hang the program).
    void settleBeforeExit() {
        std::unique_lock lock(mutex_);
        const unsigned long long target = queued_;
        done_.wait_for(lock, std::chrono::seconds(1), [&] { return written_ >= target; });
    }

private:
    static constexpr size_t maxPendingBytes = 1'000'000;

    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return !queue_.empty() && !held_; });
            Append item = std::move(queue_.front());
            queue_.pop_front();
            pendingBytes_ -= item.message.size();
            lock.unlock();
            noteOutcome(append(item));
            lock.lock();
            ++written_;
            if (queue_.empty())
                behindReported_ = false;
            done_.notify_all();
        }
    }

    // One system-log line when the file is refused, not one per line: the next report comes only after a
    // line has reached the file again. (The worker's only use of Qt, and a rare one.)
    void noteOutcome(const std::optional<std::string>& refused) {
        if (!refused) {
            refusalReported_ = false;
        } else if (!refusalReported_) {
            refusalReported_ = true;
            SystemLog::write(QStringLiteral("log file not written, lines go to the system log only: ") +
                             QString::fromLocal8Bit(refused->data(), qsizetype(refused->size())));
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::deque<Append> queue_;
    size_t pendingBytes_ = 0;
    unsigned long long queued_ = 0;
    unsigned long long written_ = 0;
    bool inline_ = false;
    bool held_ = false;
    bool behindReported_ = false;
    bool refusalReported_ = false; // only touched by whoever writes the file, one at a time
};

Writer& writer() {
    static Writer* instance = [] {
        auto* made = new Writer;
        std::atexit([] { writer().settleBeforeExit(); });
        return made;
    }();
    return *instance;
}

} // namespace

void line(const QString& message) {
    SystemLog::write(message);
    // The file gets the same escaped, cut text as the system log: one line per message, of sane length.
    writer().enqueue(Append{QFile::encodeName(AppPaths::configDir()).toStdString(),
                            LogText::escapedAndCut(message).toUtf8().toStdString()});
}

void waitForPendingAppends() {
    writer().waitUntilWritten();
}

void holdAppendsForTesting(bool held) {
    writer().hold(held);
}

} // namespace Log
