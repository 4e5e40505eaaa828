#include "Platform/linux/UnixQuitSignals.h"

#include "Platform/SystemLog.h"

#include <QSocketNotifier>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// Written by the handler, which may run on any thread: it can safely do next to nothing, so it only writes
// the signal's number into a socket pair that the event loop reads.
volatile sig_atomic_t writeEnd = -1;

void handle(int number) {
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t written = ::write(writeEnd, &byte, 1);
    errno = savedErrno;
}

const char* nameOf(int number) {
    return number == SIGTERM ? "SIGTERM" : number == SIGINT ? "SIGINT" : "SIGHUP";
}
} // namespace

UnixQuitSignals::UnixQuitSignals(std::function<void(const char* name)> quit) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) != 0) {
        SystemLog::write(QStringLiteral("Quitting on SIGTERM, SIGINT or SIGHUP is not possible: ") +
                         QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    writeEnd = ends[0];
    readEnd_ = ends[1];
    notifier_ = std::make_unique<QSocketNotifier>(readEnd_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this, quit = std::move(quit)] {
        unsigned char number = 0;
        while (::read(readEnd_, &number, 1) == 1)
            quit(nameOf(number));
    });

    struct sigaction action {};
    action.sa_handler = &handle;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(numbers); ++i) {
        if (::sigaction(numbers[i], nullptr, &previous_[i]) != 0)
            continue;
        if (numbers[i] != SIGTERM && previous_[i].sa_handler == SIG_IGN)
            continue;
        // A closing terminal hangs up more than once (the kernel and the terminal each send one): only a
        // repeated SIGTERM or SIGINT is someone insisting.
        action.sa_flags = SA_RESTART | (numbers[i] == SIGHUP ? 0 : SA_RESETHAND);
        installed_[i] = ::sigaction(numbers[i], &action, nullptr) == 0;
    }
}

UnixQuitSignals::~UnixQuitSignals() {
    for (std::size_t i = 0; i < std::size(numbers); ++i) {
        if (installed_[i])
            ::sigaction(numbers[i], &previous_[i], nullptr);
    }
    if (readEnd_ < 0)
        return;
    notifier_.reset();
    ::close(writeEnd);
    ::close(readEnd_);
    writeEnd = -1;
}
