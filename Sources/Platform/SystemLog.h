#pragma once

#include <QString>
#include <QStringList>

// The system log: every diagnostic of the program goes here with the "[Quillsong] " prefix, to syslog(3) and
// to standard error. The message is always passed as data, never as a format string, and is first escaped and
// cut to one line of sane length (LogText), so text from outside can neither forge lines nor flood the log.
namespace SystemLog {

void write(const QString& message);

// Records the messages written while it lives (tests). Nesting is allowed; the innermost one records.
class Capture {
public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    // Messages as written (escaped and cut), without the prefix.
    QStringList lines() const;
    bool contains(const QString& fragment) const;

private:
    Capture* previous_;
    QStringList lines_;
    friend void write(const QString& message);
};

} // namespace SystemLog
