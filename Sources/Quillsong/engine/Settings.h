#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <array>
#include <optional>

class LoginItemService;

// The transcription language. Its raw value is what the settings file stores; `auto_` is the case whose raw
// value is "auto" (the trailing underscore only because `auto` is a C++ keyword).
enum class Language { auto_, english, afrikaans };

// Every case, in the order the Settings window lists them.
inline constexpr std::array<Language, 3> allLanguages{Language::auto_, Language::english,
                                                      Language::afrikaans};

// "auto", "english" or "afrikaans"; also the language's identity.
QString rawValue(Language language);
// The case whose raw value is exactly this string (case-sensitive), if any.
std::optional<Language> languageFromRawValue(const QString& raw);
// The code sent to the backend when a dictation starts: none for auto ("eng", "afr" otherwise).
std::optional<QString> backendCode(Language language);

// The record the settings file stores. Every field defaults to what a missing or unreadable file gives.
struct Config {
    bool enabled = true;
    Language language = Language::english;
    bool promptOptimization = true;
    bool overlayEnabled = true;
    bool soundCues = true;

    // The file's keys, in the record's field order.
    struct CodingKeys {
        static constexpr const char* enabled = "enabled";
        static constexpr const char* language = "language";
        static constexpr const char* promptOptimization = "prompt_optimization";
        static constexpr const char* overlayEnabled = "overlay_enabled";
        static constexpr const char* soundCues = "sound_cues";
    };

    friend bool operator==(const Config&, const Config&) = default;

    // Reads the settings file's bytes leniently: each key on its own falls back to its default when it is
    // missing, null, of the wrong type or (for the language) not one of the raw values; unknown keys are
    // ignored. Returns nothing when the bytes are not JSON or not a JSON object.
    static std::optional<Config> decode(const QByteArray& json);

    // The file's exact bytes: one object, keys sorted, each member on its own line indented by two spaces as
    // `"key" : value`, and no newline after the closing brace.
    QByteArray encoded() const;
};

// The process-wide settings-changed notification ("quillsongSettingsChanged"). It is emitted on the main
// thread after every change of one of the five settings kept in the file (not after a launch-at-login
// change), with no arguments. Nothing in the program needs to listen; it is there for whoever wants to
// follow changes made anywhere, e.g. the menu's enabled state.
class SettingsNotifications : public QObject {
    Q_OBJECT
public:
    static SettingsNotifications& instance();
    // Emits quillsongSettingsChanged().
    static void post();

signals:
    void quillsongSettingsChanged();

private:
    SettingsNotifications() = default;
};

// The user's settings as the rest of the program reads them and the Settings window edits them. Five of them
// are kept in ~/.config/quillsong/config.json, which is read once, here, and rewritten whole on every write
// of one of them (also when the value is unchanged). Launch at login is not kept in the file: it is read from
// and written to the login-item service, and springs back when the service does not follow.
// Main thread only. Every setter emits its changed signal on each assignment.
class SettingsModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The settings belong to the application.")
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY enabledChanged)
    Q_PROPERTY(Language language READ language WRITE setLanguage NOTIFY languageChanged)
    Q_PROPERTY(bool promptOptimization READ promptOptimization WRITE setPromptOptimization NOTIFY
                   promptOptimizationChanged)
    Q_PROPERTY(bool overlayEnabled READ overlayEnabled WRITE setOverlayEnabled NOTIFY overlayEnabledChanged)
    Q_PROPERTY(bool soundCues READ soundCues WRITE setSoundCues NOTIFY soundCuesChanged)
    Q_PROPERTY(bool launchAtLogin READ launchAtLogin WRITE setLaunchAtLogin NOTIFY launchAtLoginChanged)

public:
    // Reads the settings file (working out the configuration folder first) and the login item's status. Only
    // a regular file of at most 1 MiB is read, without blocking; anything else there gives the defaults and
    // one system-log line.
    explicit SettingsModel(LoginItemService& loginItems, QObject* parent = nullptr);

    bool enabled() const { return enabled_; }
    Language language() const { return language_; }
    bool promptOptimization() const { return promptOptimization_; }
    bool overlayEnabled() const { return overlayEnabled_; }
    bool soundCues() const { return soundCues_; }
    bool launchAtLogin() const { return launchAtLogin_; }

    // Each stores the value, notifies, saves the file (a failure is dropped silently) and posts
    // quillsongSettingsChanged.
    void setEnabled(bool value);
    void setLanguage(Language value);
    void setPromptOptimization(bool value);
    void setOverlayEnabled(bool value);
    void setSoundCues(bool value);
    // Stores the value, notifies, then asks the login-item service to follow; when it ends up in another
    // state, the property is set back to that state (notifying again). No file, no notification.
    void setLaunchAtLogin(bool value);

    // The five persisted settings as they stand.
    Config config() const;

signals:
    void enabledChanged();
    void languageChanged();
    void promptOptimizationChanged();
    void overlayEnabledChanged();
    void soundCuesChanged();
    void launchAtLoginChanged();

private:
    template <class T> void persistedChange(T& field, T value, void (SettingsModel::*changed)());

    LoginItemService& loginItems_;
    bool enabled_ = true;
    Language language_ = Language::english;
    bool promptOptimization_ = true;
    bool overlayEnabled_ = true;
    bool soundCues_ = true;
    bool launchAtLogin_ = false;
    // True only while a refused launch-at-login write is being set back, so that the setting back does not
    // ask the service again.
    bool suppressLoginItemSync_ = false;
};
