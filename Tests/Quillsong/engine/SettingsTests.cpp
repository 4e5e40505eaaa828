/*
 * Tests settings persistence: how Config::decode recovers from bad input one key at a time, the
 * exact bytes and permissions ConfigStore::save writes, and how SettingsModel behaves.
 * SettingsModel reads the file once when constructed, saves and notifies on every setter, and
 * routes launch at login through a login-item service instead of the file. Tests that touch disk
 * create a ScopedHome first and locate the file through home.configFile(). Changes are counted
 * with spies on the shared SettingsNotifications::instance() signal. Reported problems are checked
 * with SystemLog::Capture, which must exist before the code that logs runs.
 */
#include "Platform/SystemLog.h"
#include "Quillsong/engine/AppPaths.h"
#include "Quillsong/engine/ConfigStore.h"
#include "Quillsong/engine/Settings.h"
#include "Support/FakeLoginItemService.h"
#include "Support/ScratchHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using Status = LoginItemService::Status;

namespace {

// Returns the permission bits, including setuid, setgid and sticky (mask 07777), or 0 when stat
// fails, so a missing file never compares equal to 0600.
unsigned modeOf(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Expected bytes of a saved default Config: keys in alphabetical order, two-space indent, " : "
// separators and no trailing newline; saves are compared to this byte for byte.
const QByteArray defaultFile = "{\n"
                               "  \"enabled\" : true,\n"
                               "  \"language\" : \"english\",\n"
                               "  \"overlay_enabled\" : true,\n"
                               "  \"prompt_optimization\" : true,\n"
                               "  \"sound_cues\" : true\n"
                               "}";

// The arguments follow Config's member order (enabled, language, prompt optimization, overlay,
// sound cues), which differs from the alphabetical key order in the file.
Config make(bool enabled, Language language, bool prompt, bool overlay, bool cues) {
    return Config{enabled, language, prompt, overlay, cues};
}

// --- Language ---------------------------------------------------------------------------------------------

TEST(Language, RawValuesAndBackendCodes) {
    // Pins both the members of allLanguages and their order.
    EXPECT_EQ(allLanguages, (std::array{Language::auto_, Language::english, Language::afrikaans}));
    EXPECT_EQ(rawValue(Language::auto_), "auto");
    EXPECT_EQ(rawValue(Language::afrikaans), "afrikaans");
    EXPECT_EQ(languageFromRawValue("english"), Language::english);
    // Raw values match case-sensitively, so "Auto" yields no language.
    EXPECT_EQ(languageFromRawValue("Auto"), std::nullopt);
    // Only auto has no backend code; the named languages map to three-letter codes.
    EXPECT_EQ(backendCode(Language::auto_), std::nullopt);
    EXPECT_EQ(backendCode(Language::english), "eng");
    EXPECT_EQ(backendCode(Language::afrikaans), "afr");
}

// --- The lenient decoding ----------------------------------------------------------------------------------

struct DecodeCase {
    const char* name;
    const char* json;
    std::optional<Config> expected; // nothing: the file as a whole is unusable
};

class ConfigDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(ConfigDecode, EachKeyFallsBackOnItsOwn) {
    // decode takes the raw text and returns nullopt only when the whole document is unusable.
    // Otherwise each key that is absent, null, of the wrong type or unrecognised keeps its own
    // default, independent of the other keys.
    EXPECT_EQ(Config::decode(GetParam().json), GetParam().expected);
}

// Going by the make calls and defaultFile, this is enabled, english, and all three flags on.
const Config defaults;

// For example, "OtherLanguage" keeps english yet still applies enabled false, and in
// "StringFalseIsNotFalse" the string "false" is the wrong type, so sound_cues stays true while
// overlay_enabled false applies. A top-level array, an empty file, non-JSON text or a bare string
// give nullopt.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigDecode,
    ::testing::Values(
        DecodeCase{"OnlyEnabledFalse", R"({"enabled": false})",
                   make(false, Language::english, true, true, true)},
        DecodeCase{"AllStored",
                   R"({"enabled":false,"language":"afrikaans","prompt_optimization":false,)"
                   R"("overlay_enabled":false,"sound_cues":false,"extra":1})",
                   make(false, Language::afrikaans, false, false, false)},
        DecodeCase{"Nulls", R"({"enabled": null, "language": null, "sound_cues": null})", defaults},
        DecodeCase{"WrongTypesKeepDefaults",
                   R"({"enabled": 0, "prompt_optimization": [], "overlay_enabled": {}, "language": 1})",
                   defaults},
        DecodeCase{"StringFalseIsNotFalse", R"({"sound_cues": "false", "overlay_enabled": false})",
                   make(true, Language::english, true, false, true)},
        DecodeCase{"CapitalisedAuto", R"({"language": "Auto"})", defaults},
        DecodeCase{"OtherLanguage", R"({"language": "french", "enabled": false})",
                   make(false, Language::english, true, true, true)},
        DecodeCase{"Auto", R"({"language": "auto"})", make(true, Language::auto_, true, true, true)},
        DecodeCase{"Array", R"([{"enabled": false}])", std::nullopt},
        DecodeCase{"EmptyFile", "", std::nullopt}, DecodeCase{"NotJson", "enabled=false", std::nullopt},
        DecodeCase{"TopLevelString", R"("enabled")", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The file's bytes
// ---------------------------------------------------------------------------------------

TEST(ConfigStore, WritesTheExactBytesOwnerOnlyCreatingTheFolder) {
    ScopedHome home; // no ~/.config at all
    // The folder chain down to the config file is created on demand.
    ASSERT_TRUE(ConfigStore::save(Config{}));
    EXPECT_EQ(readFile(home.configFile()), defaultFile);
    // A freshly created file is owner read/write only.
    EXPECT_EQ(modeOf(home.configFile()), 0600);

    // Replacing a file that others could read leaves it owner-only too, and holds the new values.
    ASSERT_TRUE(QFile::setPermissions(home.configFile(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                             QFileDevice::ReadGroup |
                                                             QFileDevice::ReadOther));
    // Saving over a 0644 file.
    ASSERT_TRUE(ConfigStore::save(make(false, Language::auto_, false, true, false)));
    EXPECT_EQ(readFile(home.configFile()), "{\n"
                                           "  \"enabled\" : false,\n"
                                           "  \"language\" : \"auto\",\n"
                                           "  \"overlay_enabled\" : true,\n"
                                           "  \"prompt_optimization\" : false,\n"
                                           "  \"sound_cues\" : false\n"
                                           "}");
    // The mode is reset to 0600 rather than kept from the replaced file.
    EXPECT_EQ(modeOf(home.configFile()), 0600);
    // Hidden is included so that a dot-named temporary would also be caught.
    EXPECT_EQ(QDir(QFileInfo(home.configFile()).path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{"config.json"}); // no temporary left behind
}

TEST(ConfigStore, AFolderThatCannotBeMadeIsAnErrorAndWritesNothing) {
    ScopedHome home;
    // A regular file at ~/.config makes the folder impossible to create.
    writeFile(home.path(".config"), "a file where the folder should be");
    QString error;
    // On failure the optional error out-parameter receives a message.
    EXPECT_FALSE(ConfigStore::save(Config{}, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(home.configFile()));
}

// A settings file its user may not write (left behind by a run under another account, or made read-only by
// hand) is still replaced: the new file is written beside it and renamed over it, which needs only the folder
// to be writable. Root may write any file, so under root the save runs in a child as an ordinary user.
TEST(ConfigStore, ReplacesAFileItsUserMayNotWrite) {
    ScopedHome home;
    writeFile(home.configFile(), R"({"enabled": false})");
    const QString folder = QFileInfo(home.configFile()).path();
    // 0400 leaves the file read-only even for its owner.
    ASSERT_EQ(::chmod(QFile::encodeName(home.configFile()).constData(), 0400), 0);
    const Config wanted = make(true, Language::afrikaans, false, true, true);

    // For an ordinary user the chmod alone is enough to deny writing.
    if (::getuid() != 0) {
        EXPECT_TRUE(ConfigStore::save(wanted));
    } else {
        constexpr uid_t nobody = 65534;
        // The unprivileged child needs search permission on home and .config to reach the folder.
        for (const QString& path : {home.path(), home.path(".config")})
            ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0755), 0);
        // The child owns the folder, so it may create and rename entries there, while the file
        // itself stays 0400.
        for (const QString& path : {folder, home.configFile()})
            ASSERT_EQ(::chown(QFile::encodeName(path).constData(), nobody, nobody), 0);
        // The privilege drop happens in a child so that the test process keeps root.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // setgid must come before setuid, because after setuid the process may no longer
            // change its group.
            const bool saved = ::setgid(nobody) == 0 && ::setuid(nobody) == 0 && ConfigStore::save(wanted);
            ::_exit(saved ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // Exit status 0 means both drops and the save succeeded.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the save failed";
    }
    // The parent checks the result the same way for both branches.
    EXPECT_EQ(Config::decode(readFile(home.configFile())), wanted);
    // The replacement is 0600 even though the file it replaced was 0400.
    EXPECT_EQ(modeOf(home.configFile()), 0600);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"config.json"});
}

// --- SettingsModel
// --------------------------------------------------------------------------------------------

TEST(SettingsModel, ReadsTheFileOnceAndWritesNoneOnAFirstRun) {
    {
        ScopedHome home;
        FakeLoginItemService loginItems;
        SettingsModel model(loginItems);
        EXPECT_EQ(model.config(), Config{});
        EXPECT_FALSE(model.launchAtLogin());
        // Reading with no file creates nothing, not even the folder.
        EXPECT_FALSE(QFileInfo::exists(home.path(".config/quillsong")));
    }
    {
        ScopedHome home;
        // "no" is a string, so overlay_enabled keeps true; sound_cues false applies.
        writeFile(home.configFile(), R"({"language":"afrikaans","sound_cues":false,"overlay_enabled":"no"})");
        // launchAtLogin comes from the service status, not from the file.
        FakeLoginItemService loginItems(Status::Enabled);
        SettingsModel model(loginItems);
        EXPECT_EQ(model.config(), make(true, Language::afrikaans, true, true, false));
        EXPECT_EQ(model.language(), Language::afrikaans);
        EXPECT_FALSE(model.soundCues());
        EXPECT_TRUE(model.launchAtLogin());
    }
    {
        ScopedHome home;
        // A top-level array makes the whole file unusable, so every setting is the default.
        writeFile(home.configFile(), "[]");
        // RequiresApproval does not count as launching at login.
        FakeLoginItemService loginItems(Status::RequiresApproval);
        SettingsModel model(loginItems);
        EXPECT_EQ(model.config(), Config{});
        EXPECT_FALSE(model.launchAtLogin());
    }
}

// Start-up reads the settings file before anything else, so whatever sits at its path must neither hang it (a
// FIFO) nor fill the memory (a link to /dev/zero). Only a regular file of at most 1 MiB is read; anything
// else gives the defaults and one system-log line. A link to a regular file is read as the file.
struct SettingsPathCase {
    const char* name;
    // Builds whatever should sit at the config path; home allows a link target outside the config
    // folder.
    void (*plant)(const QString& configFile, const QString& home);
    const char* reason; // empty: the file is read, and nothing logged
    Config expected;
};

class SettingsModelReads : public ::testing::TestWithParam<SettingsPathCase> {};

TEST_P(SettingsModelReads, OnlyARegularFileOfSaneSizeWithoutBlocking) {
    const SettingsPathCase& c = GetParam();
    ScopedHome home;
    // The folder exists beforehand, so each plant only creates the final path entry.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(home.configFile()).path()));
    c.plant(home.configFile(), home.path());
    FakeLoginItemService loginItems;
    // Started before the model exists, because the constructor is what logs.
    SystemLog::Capture log;

    ::alarm(60); // the fault was a hang for good: end the run instead
    SettingsModel model(loginItems);
    ::alarm(0);

    EXPECT_EQ(model.config(), c.expected);
    // A non-empty reason means exactly one log line, in the format below.
    if (*c.reason)
        EXPECT_EQ(log.lines(), QStringList{"settings file not read, using the defaults: " +
                                           home.configFile() + ": " + c.reason});
    else
        EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join('\n').toStdString();
}

const Config enabledOff = make(false, Language::english, true, true, true);

// {"enabled": false} padded with spaces to the given size.
QByteArray paddedTo(qsizetype size) {
    QByteArray json = R"({"enabled": false})";
    // Trailing whitespace is valid JSON, so the boundary cases differ only in size. For 1 << 20
    // the 18-byte object gets 1048558 spaces, giving 1048576 bytes.
    return json + QByteArray(size - json.size(), ' ');
}

// The limit is inclusive: exactly 1048576 bytes is read, one byte more is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsModelReads,
    ::testing::Values(
        SettingsPathCase{"Missing", [](const QString&, const QString&) {}, "", Config{}},
        SettingsPathCase{"SymbolicLinkToARegularFile",
                         [](const QString& file, const QString& home) {
                             // The link target lives outside the config folder.
                             writeFile(home + "/dotfiles/config.json", R"({"enabled": false})");
                             ASSERT_TRUE(QFile::link(home + "/dotfiles/config.json", file));
                         },
                         "", enabledOff},
        SettingsPathCase{
            "SymbolicLinkToDevZero",
            [](const QString& file, const QString&) { ASSERT_TRUE(QFile::link("/dev/zero", file)); },
            "not a regular file", Config{}},
        SettingsPathCase{"Fifo",
                         [](const QString& file, const QString&) {
                             // A FIFO with no writer, which blocks a plain open for reading.
                             ASSERT_EQ(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
                         },
                         "not a regular file", Config{}},
        SettingsPathCase{"Folder",
                         [](const QString& file, const QString&) { ASSERT_TRUE(QDir().mkpath(file)); },
                         "not a regular file", Config{}},
        SettingsPathCase{"OneMebibyte",
                         [](const QString& file, const QString&) { writeFile(file, paddedTo(1 << 20)); }, "",
                         enabledOff},
        SettingsPathCase{
            "OneByteMore",
            [](const QString& file, const QString&) { writeFile(file, paddedTo((1 << 20) + 1)); },
            "larger than 1048576 bytes", Config{}}),
    [](const auto& info) { return std::string(info.param.name); });

// sound_cues is already true in the file, yet setting it again still saves and still emits once.
TEST(SettingsModel, AWriteOfTheSameValueSavesAndNotifiesOnce) {
    ScopedHome home;
    // The unrecognised key is dropped by any save, which makes it a marker of whether the file was
    // rewritten.
    writeFile(home.configFile(), R"({"sound_cues": true, "enabled": false, "unknown": "gone after a save"})");
    FakeLoginItemService loginItems;
    SettingsModel model(loginItems);
    QSignalSpy notifications(&SettingsNotifications::instance(),
                             &SettingsNotifications::quillsongSettingsChanged);
    QSignalSpy changes(&model, &SettingsModel::soundCuesChanged);
    bool savedWhenNotified = false;
    // The handler reads the file at the moment of notification, proving the save is finished
    // before the shared signal fires.
    QObject::connect(&SettingsNotifications::instance(), &SettingsNotifications::quillsongSettingsChanged,
                     &model, [&] { savedWhenNotified = !readFile(home.configFile()).contains("unknown"); });

    model.setSoundCues(true);

    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(notifications.count(), 1);
    EXPECT_TRUE(savedWhenNotified);
    // enabled false, read from the file, survives the rewrite.
    EXPECT_EQ(Config::decode(readFile(home.configFile())), make(false, Language::english, true, true, true));
    EXPECT_FALSE(readFile(home.configFile()).contains("unknown"));
}

TEST(SettingsModel, EverySettingReachesTheFile) {
    ScopedHome home;
    FakeLoginItemService loginItems;
    SettingsModel model(loginItems);
    QSignalSpy notifications(&SettingsNotifications::instance(),
                             &SettingsNotifications::quillsongSettingsChanged);
    // Each setter produces its own notification: four setters, four emissions.
    model.setEnabled(false);
    model.setLanguage(Language::auto_);
    model.setPromptOptimization(false);
    model.setOverlayEnabled(false);
    EXPECT_EQ(notifications.count(), 4);
    // sound_cues was never set, so it keeps its default true.
    EXPECT_EQ(Config::decode(readFile(home.configFile())), make(false, Language::auto_, false, false, true));
    EXPECT_EQ(model.config(), make(false, Language::auto_, false, false, true));
}

TEST(SettingsModel, AFailedSaveKeepsTheChangeAndStillNotifies) {
    ScopedHome home;
    // Makes every save fail, because the folder cannot be created.
    writeFile(home.path(".config"), "a file where the folder should be");
    FakeLoginItemService loginItems;
    SettingsModel model(loginItems);
    QSignalSpy notifications(&SettingsNotifications::instance(),
                             &SettingsNotifications::quillsongSettingsChanged);
    model.setEnabled(false);
    // The in-memory value changes even though nothing reached disk.
    EXPECT_FALSE(model.enabled());
    EXPECT_EQ(notifications.count(), 1);
}

// registerError, when non-empty, makes the fake's registration fail with that message;
// afterRegister is the status the fake reports once register is called.
struct LoginCase {
    const char* name;
    Status initial;
    bool wanted;
    const char* registerError;
    Status afterRegister;
    bool expected;             // launchAtLogin afterwards
    int changeSignals;         // launchAtLoginChanged emissions
    const char* systemLogLine; // empty: none
};

class SettingsModelLaunchAtLogin : public ::testing::TestWithParam<LoginCase> {};

// Launch at login is never saved to the file and never raises the shared settings notification.
TEST_P(SettingsModelLaunchAtLogin, FollowsTheServiceAndNeverTouchesTheFile) {
    const LoginCase& c = GetParam();
    ScopedHome home;
    FakeLoginItemService loginItems(c.initial);
    loginItems.registerError = QString::fromUtf8(c.registerError);
    loginItems.afterRegister = c.afterRegister;
    SettingsModel model(loginItems);
    QSignalSpy notifications(&SettingsNotifications::instance(),
                             &SettingsNotifications::quillsongSettingsChanged);
    QSignalSpy changes(&model, &SettingsModel::launchAtLoginChanged);
    SystemLog::Capture log;

    model.setLaunchAtLogin(c.wanted);

    EXPECT_EQ(model.launchAtLogin(), c.expected);
    EXPECT_EQ(changes.count(), c.changeSignals);
    EXPECT_LE(loginItems.registerCalls + loginItems.unregisterCalls, 1); // the spring-back asks nothing
    if (*c.systemLogLine)
        EXPECT_EQ(log.lines(), QStringList{QString::fromUtf8(c.systemLogLine)});
    else
        EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join('\n').toStdString();
    EXPECT_EQ(notifications.count(), 0);
    EXPECT_FALSE(QFileInfo::exists(home.path(".config/quillsong")));
}

// "RefusedSpringsBack" emits twice and ends false, logging the service's message.
// "AwaitingApprovalSpringsBack" registers without error but reads back RequiresApproval, so it
// ends false with nothing logged. "AlreadyOn" still emits once even though the value does not
// change.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsModelLaunchAtLogin,
    ::testing::Values(LoginCase{"Enable", Status::NotRegistered, true, "", Status::Enabled, true, 1, ""},
                      LoginCase{"Disable", Status::Enabled, false, "", Status::Enabled, false, 1, ""},
                      LoginCase{"RefusedSpringsBack", Status::NotRegistered, true,
                                "The operation couldn’t be completed.", Status::Enabled, false, 2,
                                "login item toggle failed: The operation couldn’t be completed."},
                      LoginCase{"AwaitingApprovalSpringsBack", Status::NotRegistered, true, "",
                                Status::RequiresApproval, false, 2, ""},
                      LoginCase{"AlreadyOn", Status::Enabled, true, "", Status::Enabled, true, 1, ""}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
