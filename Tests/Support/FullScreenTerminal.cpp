/*
 * Starts xterm full-screen under a fixed instance name and finds its window by that name with
 * xdotool. Destruction asks the terminal to end, kills it if it has not finished within three
 * seconds, then waits again for it to go.
 */
#include "Support/FullScreenTerminal.h"

#include "Support/Desktop.h"

namespace {
const QString className = QStringLiteral("quillsong-fullscreen");
}

FullScreenTerminal::FullScreenTerminal(const QStringList& extraArguments) {
    process_.start(QStringLiteral("xterm"),
                   QStringList{QStringLiteral("-fullscreen"), QStringLiteral("-name"), className} +
                       extraArguments);
    // The start is not checked; if xterm failed to start, window returns 0 because the process is
    // not Running.
    process_.waitForStarted();
}

FullScreenTerminal::~FullScreenTerminal() {
    process_.terminate();
    if (!process_.waitForFinished(3000))
        process_.kill();
    process_.waitForFinished(3000);
}

WId FullScreenTerminal::window(int timeoutMs) {
    if (process_.state() != QProcess::Running)
        return 0;
    // The search waits for the window itself; the events of the test's own windows go on meanwhile.
    QProcess search;
    search.start(QStringLiteral("xdotool"),
                 {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                  QStringLiteral("--classname"), className});
    // On timeout the search is killed and reaped, so no xdotool process outlives the call.
    if (!waitUntil([&] { return search.state() == QProcess::NotRunning; }, timeoutMs)) {
        search.kill();
        search.waitForFinished(1000);
        return 0;
    }
    // Only the first line of output is parsed, as a decimal window id; empty or non-numeric output
    // gives 0.
    return QString::fromUtf8(search.readAllStandardOutput()).section(u'\n', 0, 0).toULong();
}
