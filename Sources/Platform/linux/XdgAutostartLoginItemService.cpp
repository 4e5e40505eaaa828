#include "Platform/linux/XdgAutostartLoginItemService.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

namespace {
constexpr char entryName[] = "com.orvo.quillsong.desktop";

bool isTrue(QStringView value) {
    return value.trimmed() == u"true";
}
bool isFalse(QStringView value) {
    return value.trimmed() == u"false";
}
} // namespace

XdgAutostartLoginItemService::XdgAutostartLoginItemService(QString autostartDir, QString executable)
    : autostartDir_(std::move(autostartDir)), executable_(std::move(executable)) {}

QString XdgAutostartLoginItemService::autostartDir() const {
    if (!autostartDir_.isEmpty())
        return autostartDir_;
    // The base directory specification: XDG_CONFIG_HOME when it is an absolute path, else ~/.config.
    QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (configHome.isEmpty() || !QDir::isAbsolutePath(configHome))
        configHome = QDir::homePath() + QStringLiteral("/.config");
    return QDir::cleanPath(configHome + QStringLiteral("/autostart"));
}

QString XdgAutostartLoginItemService::entryPath() const {
    return autostartDir() + QLatin1Char('/') + QLatin1String(entryName);
}

LoginItemService::Status XdgAutostartLoginItemService::status() const {
    QFile file(entryPath());
    if (!file.open(QIODevice::ReadOnly))
        return Status::NotRegistered;
    bool inMainGroup = false;
    const QString text = QString::fromUtf8(file.readAll());
    for (QStringView line : QStringView(text).split(u'\n')) {
        line = line.trimmed();
        if (line.startsWith(u'[')) {
            inMainGroup = line == u"[Desktop Entry]";
            continue;
        }
        if (!inMainGroup)
            continue;
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0)
            continue;
        const QStringView key = line.left(equals).trimmed();
        const QStringView value = line.mid(equals + 1);
        if ((key == u"Hidden" && isTrue(value)) || (key == u"X-GNOME-Autostart-enabled" && isFalse(value)))
            return Status::NotRegistered;
    }
    return Status::Enabled;
}

QString XdgAutostartLoginItemService::execValue(const QString& program) {
    // A plain path goes in as it is, as the desktop entry of the sign-in link has it: not every launcher
    // (xdg-open without a known desktop among them) undoes the quoting below.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9/._+,:@=-]+$"));
    if (plain.match(program).hasMatch())
        return program;
    // Any other path gets the quoting of the Exec key: one argument in double quotes, with a backslash put
    // before each ", `, $ and backslash.
    QString quoted = QStringLiteral("\"");
    for (QChar c : program) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    quoted += u'"';
    // A literal % must be doubled, or it would be read as a field code.
    quoted.replace(u'%', QStringLiteral("%%"));
    // Then the escapes of every string value, which readers undo before the quoting.
    QString value;
    for (QChar c : quoted) {
        switch (c.unicode()) {
        case '\\':
            value += QStringLiteral("\\\\");
            break;
        case '\n':
            value += QStringLiteral("\\n");
            break;
        case '\t':
            value += QStringLiteral("\\t");
            break;
        case '\r':
            value += QStringLiteral("\\r");
            break;
        default:
            value += c;
        }
    }
    return value;
}

bool XdgAutostartLoginItemService::registerItem(QString* error) {
    const QString folder = autostartDir();
    if (!QDir().mkpath(folder)) {
        if (error)
            *error = QStringLiteral("Could not create the folder ") + folder;
        return false;
    }
    const QString program = executable_.isEmpty() ? QCoreApplication::applicationFilePath() : executable_;
    if (program.isEmpty()) {
        if (error)
            *error = QStringLiteral("The path of the running program is unknown");
        return false;
    }
    const QByteArray entry = QStringLiteral("[Desktop Entry]\n"
                                            "Type=Application\n"
                                            "Name=Quillsong\n"
                                            "Exec=%1\n"
                                            "Terminal=false\n"
                                            "X-GNOME-Autostart-enabled=true\n")
                                 .arg(execValue(program))
                                 .toUtf8();
    QSaveFile file(entryPath());
    if (!file.open(QIODevice::WriteOnly) || file.write(entry) != entry.size() || !file.commit()) {
        if (error)
            *error =
                QStringLiteral("Could not write ") + entryPath() + QStringLiteral(": ") + file.errorString();
        return false;
    }
    return true;
}

bool XdgAutostartLoginItemService::unregisterItem(QString* error) {
    QFile file(entryPath());
    if (!file.exists() && !QFileInfo(entryPath()).isSymLink())
        return true;
    if (!file.remove()) {
        if (error)
            *error =
                QStringLiteral("Could not remove ") + entryPath() + QStringLiteral(": ") + file.errorString();
        return false;
    }
    return true;
}
