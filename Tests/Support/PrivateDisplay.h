#pragma once

#include <QProcess>
#include <QSize>
#include <QString>

// An X server of the test's own (Xvfb), for what must not disturb the test desktop: a tray of another colour,
// no tray at all. It ends with the object.
class PrivateDisplay {
public:
    explicit PrivateDisplay(QSize size = {640, 480});
    ~PrivateDisplay();
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

    // ":N" once the server runs, or empty when it did not start.
    const QString& name() const { return name_; }

private:
    QProcess xvfb_;
    QString name_;
};
