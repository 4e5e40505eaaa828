/*
 * Gives tests a scratch HOME and helpers to write and read files whole.
 */
#include "Support/ScratchHome.h"
#include "Quillsong/engine/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

ScopedHome::ScopedHome() {
    // Both variables are restored when environment_ is destroyed. Members go in reverse order, so
    // that happens before dir_ deletes the folder.
    environment_.set("HOME", QFile::encodeName(dir_.path()));
    environment_.unset("XDG_CONFIG_HOME");
}

ScopedLogHome::~ScopedLogHome() {
    // This runs before the ScopedHome destructor deletes the folder the log is written in.
    Log::waitForPendingAppends();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    // Inside this void function a failed ASSERT records a fatal failure and returns from writeFile
    // only, not from the calling test.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
