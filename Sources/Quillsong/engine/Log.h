#pragma once

#include <QString>

// The program's diagnostic log: every line goes to the system log at once and is appended to
// ~/.config/quillsong/quillsong.log by a background worker, as "2026-12-11T00:29:52.123Z  message\n" (the UTC
// time of writing, two spaces, the message escaped and cut to one line as the system log has it). The file is
// cut to its last 500,000 bytes whenever it has grown past 1,000,000 bytes. Only a regular file of our own is
// written (never through a symbolic link, never a FIFO or device); a refused file costs one system-log line.
namespace Log {

// Callable from any thread; returns once the system-log line is written and the append is queued. Appends
// run one at a time, in the order the calls queued them. Never fails: a file that cannot be written loses
// that line. Appends still queued when the process exits may be lost.
void line(const QString& message);

// Blocks until every append queued before the call has been written (tests).
void waitForPendingAppends();

// While held, the worker writes nothing and lines queue up as behind a stuck file system (tests).
void holdAppendsForTesting(bool held);

} // namespace Log
