#include "Quillsong/engine/Settings.h"

#include "Platform/LoginItemService.h"
#include "Platform/SystemLog.h"
#include "Quillsong/engine/AppPaths.h"
#include "Quillsong/engine/ConfigStore.h"
#include "Quillsong/engine/LoginItemManager.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QScopeGuard>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// --- Language ------------------------------------------------------------------------------------------

QString rawValue(Language language) {
    switch (language) {
    case Language::auto_:
        return QStringLiteral("auto");
    case Language::english:
        return QStringLiteral("english");
    case Language::afrikaans:
        return QStringLiteral("afrikaans");
    }
    return QStringLiteral("english");
}

std::optional<Language> languageFromRawValue(const QString& raw) {
    for (Language language : allLanguages)
        if (rawValue(language) == raw)
            return language;
    return std::nullopt;
}

std::optional<QString> backendCode(Language language) {
    switch (language) {
    case Language::auto_:
        return std::nullopt;
    case Language::english:
        return QStringLiteral("eng");
    case Language::afrikaans:
        return QStringLiteral("afr");
    }
    return std::nullopt;
}

// --- Config --------------------------------------------------------------------------------------------

std::optional<Config> Config::decode(const QByteArray& json) {
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();

    // Only an explicit JSON false switches a setting off; anything else that is not a boolean keeps the
    // default, so a hand-edited file with a typo never disables a feature by accident.
    const auto flag = [&object](const char* key) {
        const QJsonValue value = object.value(QLatin1String(key));
        return value.isBool() ? value.toBool() : true;
    };
    Config config;
    config.enabled = flag(CodingKeys::enabled);
    const QJsonValue language = object.value(QLatin1String(CodingKeys::language));
    if (language.isString())
        config.language = languageFromRawValue(language.toString()).value_or(Language::english);
    config.promptOptimization = flag(CodingKeys::promptOptimization);
    config.overlayEnabled = flag(CodingKeys::overlayEnabled);
    config.soundCues = flag(CodingKeys::soundCues);
    return config;
}

QByteArray Config::encoded() const {
    // Written by hand: the file's layout (sorted keys, " : " between key and value, no final newline) is not
    // what QJsonDocument produces. The values need no escaping: booleans and the fixed language raw values.
    const auto boolean = [](bool value) {
        return value ? QByteArrayLiteral("true") : QByteArrayLiteral("false");
    };
    QByteArray out;
    out += "{\n";
    out += "  \"" + QByteArray(CodingKeys::enabled) + "\" : " + boolean(enabled) + ",\n";
    out += "  \"" + QByteArray(CodingKeys::language) + "\" : \"" + rawValue(language).toUtf8() + "\",\n";
    out += "  \"" + QByteArray(CodingKeys::overlayEnabled) + "\" : " + boolean(overlayEnabled) + ",\n";
    out +=
        "  \"" + QByteArray(CodingKeys::promptOptimization) + "\" : " + boolean(promptOptimization) + ",\n";
    out += "  \"" + QByteArray(CodingKeys::soundCues) + "\" : " + boolean(soundCues) + "\n";
    out += "}";
    return out;
}

// --- SettingsNotifications -----------------------------------------------------------------------------

SettingsNotifications& SettingsNotifications::instance() {
    // Never destroyed: receivers may disconnect in their own destructors during shutdown.
    static SettingsNotifications* notifications = new SettingsNotifications;
    return *notifications;
}

void SettingsNotifications::post() {
    emit instance().quillsongSettingsChanged();
}

// --- SettingsModel -------------------------------------------------------------------------------------

namespace {

constexpr qsizetype maxSettingsFileSize = 1 << 20; // the real file is about 150 bytes

// The settings file's bytes, or nothing: the defaults then apply. Start-up reads this file before anything
// else, so whatever sits at the path must neither hang it nor fill the memory. A symbolic link is followed
// (reading harms nothing), but only a regular file is read, never blocking (a FIFO), and only up to a sane
// size (a link to /dev/zero). A missing file (or folder) is the first run and goes unremarked; any other
// refusal is logged once.
std::optional<QByteArray> readSettingsFile(const QString& path) {
    const auto refuse = [&path](const QString& why) -> std::optional<QByteArray> {
        SystemLog::write(QStringLiteral("settings file not read, using the defaults: ") + path +
                         QStringLiteral(": ") + why);
        return std::nullopt;
    };
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT || errno == ENOTDIR ? std::nullopt : refuse(qt_error_string(errno));
    const auto closeFile = qScopeGuard([fd] { ::close(fd); });
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return refuse(qt_error_string(errno));
    if (!S_ISREG(info.st_mode))
        return refuse(QStringLiteral("not a regular file"));
    QByteArray bytes;
    // The size is checked while reading too, for a file that grows after the fstat.
    bytes.resize(maxSettingsFileSize + 1);
    qsizetype got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, size_t(bytes.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return refuse(qt_error_string(errno));
        if (n == 0)
            break;
        got += n;
    }
    if (got > maxSettingsFileSize)
        return refuse(QStringLiteral("larger than %1 bytes").arg(maxSettingsFileSize));
    bytes.truncate(got);
    return bytes;
}

} // namespace

SettingsModel::SettingsModel(LoginItemService& loginItems, QObject* parent)
    : QObject(parent), loginItems_(loginItems) {
    suppressLoginItemSync_ = false;
    Config stored;
    if (const auto bytes =
            readSettingsFile(AppPaths::configDir() + QLatin1Char('/') + QLatin1String(ConfigStore::fileName)))
        stored = Config::decode(*bytes).value_or(Config{});
    enabled_ = stored.enabled;
    language_ = stored.language;
    promptOptimization_ = stored.promptOptimization;
    overlayEnabled_ = stored.overlayEnabled;
    soundCues_ = stored.soundCues;
    launchAtLogin_ = loginItems_.status() == LoginItemService::Status::Enabled;
}

Config SettingsModel::config() const {
    return Config{enabled_, language_, promptOptimization_, overlayEnabled_, soundCues_};
}

template <class T> void SettingsModel::persistedChange(T& field, T value, void (SettingsModel::*changed)()) {
    // No comparison with the old value: every write saves and notifies.
    field = value;
    emit(this->*changed)();
    ConfigStore::save(config()); // a failed save keeps the change for this run; the old file stays
    SettingsNotifications::post();
}

void SettingsModel::setEnabled(bool value) {
    persistedChange(enabled_, value, &SettingsModel::enabledChanged);
}
void SettingsModel::setLanguage(Language value) {
    persistedChange(language_, value, &SettingsModel::languageChanged);
}
void SettingsModel::setPromptOptimization(bool value) {
    persistedChange(promptOptimization_, value, &SettingsModel::promptOptimizationChanged);
}
void SettingsModel::setOverlayEnabled(bool value) {
    persistedChange(overlayEnabled_, value, &SettingsModel::overlayEnabledChanged);
}
void SettingsModel::setSoundCues(bool value) {
    persistedChange(soundCues_, value, &SettingsModel::soundCuesChanged);
}

void SettingsModel::setLaunchAtLogin(bool value) {
    launchAtLogin_ = value;
    emit launchAtLoginChanged();
    if (suppressLoginItemSync_)
        return;
    const bool result = LoginItemManager::setEnabled(loginItems_, launchAtLogin_);
    if (result == launchAtLogin_)
        return;
    // The service did not follow (refused, or waiting for the user's approval): show what it reports.
    suppressLoginItemSync_ = true;
    setLaunchAtLogin(result);
    suppressLoginItemSync_ = false;
}
