#pragma once

#include "Platform/LoginItemService.h"

// Launch at login through the freedesktop.org autostart folder: the login item is the desktop entry
// "com.orvo.quillsong.desktop" in $XDG_CONFIG_HOME/autostart (~/.config/autostart by default), whose Exec
// line starts this executable. The desktop session reads that folder at login.
class XdgAutostartLoginItemService final : public LoginItemService {
public:
    // The folder and the executable are worked out at each use (the environment's XDG_CONFIG_HOME or HOME,
    // and QCoreApplication::applicationFilePath()).
    XdgAutostartLoginItemService() = default;
    // A fixed folder and executable (tests).
    XdgAutostartLoginItemService(QString autostartDir, QString executable);

    // Enabled when the entry exists and is neither hidden nor switched off (Hidden=true,
    // X-GNOME-Autostart-enabled=false); otherwise not registered.
    Status status() const override;
    // Writes the entry (atomically), replacing any entry of that name.
    bool registerItem(QString* error) override;
    // Removes the entry.
    bool unregisterItem(QString* error) override;

    QString entryPath() const;
    // The Exec value that starts program with no arguments, quoted and escaped as desktop entries require,
    // so that any path (spaces, quotes, "$", "%", backslashes) survives.
    static QString execValue(const QString& program);

private:
    QString autostartDir() const;

    QString autostartDir_;
    QString executable_;
};
