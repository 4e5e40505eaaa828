#pragma once

#include <QString>

// The program's diagnostic log: every line goes to the system log at once and is appended to
// ~/.config/quillsong/quillsong.log by a background worker, as "2026-12-11T00:29:52.123Z  message\n" (the UTC
// time of writing, two spaces, the message as given). The file is cut to its last 500,000 bytes whenever it
// has grown past 1,000,000 bytes.
namespace Log {

// Callable from any thread; returns once the system-log line is written and the append is queued. Appends
// run one at a time, in the order the calls queued them. Never fails: a file that cannot be written loses
// that line. Appends still queued when the process exits may be lost.
void line(const QString& message);

// Blocks until every append queued before the call has been written (tests).
void waitForPendingAppends();

} // namespace Log
