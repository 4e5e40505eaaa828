#include "Quillsong/engine/Log.h"

#include "Platform/SystemLog.h"
#include "Quillsong/engine/AppPaths.h"

#include <QFile>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <mutex>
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
// start in the middle of a line, even inside a UTF-8 sequence; the lines appended afterwards are whole.
void rotateIfNeeded(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || info.st_size <= cutAbove)
        return;
    const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return;
    std::string tail(static_cast<size_t>(keepAfterCut), '\0');
    size_t got = 0;
    while (got < tail.size()) {
        const ssize_t n =
            ::pread(in, tail.data() + got, tail.size() - got, info.st_size - keepAfterCut + got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    ::close(in);
    if (got != tail.size())
        return; // could not read the tail: leave the file as it is
    const int out = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (out < 0)
        return;
    writeAll(out, tail.data(), tail.size());
    ::close(out);
}

// Only plain system calls here, no Qt: the worker may still be running while the process tears down its
// globals at exit.
void append(const Append& item) {
    const std::string line = timestamp() + "  " + item.message + "\n";
    makeFolders(item.folder);
    const std::string path = item.folder + "/quillsong.log";
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return;
    writeAll(fd, line.data(), line.size());
    ::close(fd);
    rotateIfNeeded(path);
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
            append(item);
            return;
        }
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(item));
            ++queued_;
        }
        wake_.notify_one();
    }

    void waitUntilWritten() {
        std::unique_lock lock(mutex_);
        const unsigned long long target = queued_;
        done_.wait(lock, [&] { return written_ >= target; });
    }

    // At exit: give the lines already queued a moment to reach the file, but never hold the exit up for
    // long (a hung file system must not hang the program).
    void settleBeforeExit() {
        std::unique_lock lock(mutex_);
        const unsigned long long target = queued_;
        done_.wait_for(lock, std::chrono::seconds(1), [&] { return written_ >= target; });
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return !queue_.empty(); });
            Append item = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            append(item);
            lock.lock();
            ++written_;
            done_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::deque<Append> queue_;
    unsigned long long queued_ = 0;
    unsigned long long written_ = 0;
    bool inline_ = false;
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
    writer().enqueue(
        Append{QFile::encodeName(AppPaths::configDir()).toStdString(), message.toUtf8().toStdString()});
}

void waitForPendingAppends() {
    writer().waitUntilWritten();
}

} // namespace Log
