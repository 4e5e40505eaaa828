#pragma once

#include "Support/ScopedEnvironment.h"

#include <QString>
#include <QTemporaryDir>

// Points HOME at a fresh scratch folder, with XDG_CONFIG_HOME unset, for the life of the object, so that no
// test reads or writes the real ~/.config.
class ScopedHome {
public:
    ScopedHome();
    ScopedHome(const ScopedHome&) = delete;
    ScopedHome& operator=(const ScopedHome&) = delete;

    QString path() const { return dir_.path(); }
    QString path(const QString& relative) const { return dir_.path() + QLatin1Char('/') + relative; }
    QString configFile() const { return path(QStringLiteral(".config/quillsong/config.json")); }
    QString logFile() const { return path(QStringLiteral(".config/quillsong/quillsong.log")); }

private:
    QTemporaryDir dir_;
    ScopedEnvironment environment_;
};

// A scratch HOME for code that writes the log: the log worker finishes its appends before the folder goes.
class ScopedLogHome : public ScopedHome {
public:
    ~ScopedLogHome();
};

// Writes bytes to path, making its folder first (a failed write fails the test).
void writeFile(const QString& path, const QByteArray& bytes);
// The whole file, or nothing when it cannot be read.
QByteArray readFile(const QString& path);
