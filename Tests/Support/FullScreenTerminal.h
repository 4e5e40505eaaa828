#pragma once

#include <QProcess>
#include <QStringList>
#include <qwindowdefs.h>

// A full-screen xterm in a process of its own: another application the user works in, in front of
// everything. It ends with the object.
class FullScreenTerminal {
public:
    // extraArguments go to xterm, e.g. a background colour.
    explicit FullScreenTerminal(const QStringList& extraArguments = {});
    ~FullScreenTerminal();
    FullScreenTerminal(const FullScreenTerminal&) = delete;
    FullScreenTerminal& operator=(const FullScreenTerminal&) = delete;

    // Its window once it is mapped, or 0 when it did not show within timeoutMs.
    WId window(int timeoutMs = 10000);

private:
    QProcess process_;
};
