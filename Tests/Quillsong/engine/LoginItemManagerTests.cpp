#include "Platform/SystemLog.h"
#include "Platform/linux/XdgAutostartLoginItemService.h"
#include "Quillsong/engine/LoginItemManager.h"
#include "Quillsong/engine/Settings.h"
#include "Support/FakeLoginItemService.h"
#include "Support/ScopedEnvironment.h"
#include "Support/ScratchHome.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibrary>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

using Status = LoginItemService::Status;

namespace {

// --- LoginItemManager ------------------------------------------------------------------------------------

struct ToggleCase {
    const char* name;
    Status initial;
    bool wanted;
    int registerCalls;
    int unregisterCalls;
    bool result;
};

class LoginItemManagerToggle : public ::testing::TestWithParam<ToggleCase> {};

TEST_P(LoginItemManagerToggle, CallsTheServiceOnlyWhenItsStateDiffers) {
    const ToggleCase& c = GetParam();
    FakeLoginItemService service(c.initial);
    EXPECT_EQ(LoginItemManager::setEnabled(service, c.wanted), c.result);
    EXPECT_EQ(service.registerCalls, c.registerCalls);
    EXPECT_EQ(service.unregisterCalls, c.unregisterCalls);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoginItemManagerToggle,
    ::testing::Values(ToggleCase{"Enable", Status::NotRegistered, true, 1, 0, true},
                      ToggleCase{"AlreadyEnabled", Status::Enabled, true, 0, 0, true},
                      ToggleCase{"Disable", Status::Enabled, false, 0, 1, false},
                      ToggleCase{"AlreadyOff", Status::NotRegistered, false, 0, 0, false},
                      ToggleCase{"ApprovalPendingOff", Status::RequiresApproval, false, 0, 0, false},
                      ToggleCase{"ApprovalPendingOn", Status::RequiresApproval, true, 1, 0, true},
                      ToggleCase{"NotFoundOn", Status::NotFound, true, 1, 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LoginItemManager, ARefusalIsLoggedAndTheStatusReadBack) {
    FakeLoginItemService service(Status::Enabled);
    service.unregisterError = QStringLiteral("Operation not permitted");
    SystemLog::Capture log;
    EXPECT_TRUE(LoginItemManager::setEnabled(service, false));
    EXPECT_EQ(log.lines(), QStringList{"login item toggle failed: Operation not permitted"});
}

// --- The XDG autostart entry ------------------------------------------------------------------------------

TEST(XdgAutostartLoginItemService, RegisteringWritesTheEntryAndUnregisteringRemovesIt) {
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/autostart"); // does not exist yet
    XdgAutostartLoginItemService service(folder, QStringLiteral("/opt/quillsong/bin/quillsong"));
    EXPECT_EQ(service.status(), Status::NotRegistered);

    QString error;
    ASSERT_TRUE(service.registerItem(&error)) << error.toStdString();
    EXPECT_EQ(service.entryPath(), folder + QStringLiteral("/com.orvo.quillsong.desktop"));
    QFile entry(service.entryPath());
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QByteArray text = entry.readAll();
    EXPECT_TRUE(text.startsWith("[Desktop Entry]\n"));
    EXPECT_TRUE(text.contains("\nType=Application\n"));
    // A plain path unquoted: a launcher that does not undo the quoting (xdg-open's generic mode) runs it too.
    EXPECT_TRUE(text.contains("\nExec=/opt/quillsong/bin/quillsong\n"));
    EXPECT_EQ(service.status(), Status::Enabled);

    ASSERT_TRUE(service.unregisterItem(&error)) << error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(service.entryPath()));
    EXPECT_EQ(service.status(), Status::NotRegistered);
}

// Only a path of plain characters goes in bare; any other, a path whose one odd character is a space
// included, is quoted, or a launcher would split it into several arguments.
TEST(XdgAutostartLoginItemService, TheExecValueQuotesEveryPathThatIsNotPlain) {
    const QList<std::pair<QString, QString>> cases{
        {"/opt/quillsong/bin/quillsong", "/opt/quillsong/bin/quillsong"},
        {"/opt/my apps/quillsong", "\"/opt/my apps/quillsong\""},
        {"/opt/50%/quillsong", "\"/opt/50%%/quillsong\""},
    };
    for (const auto& [path, exec] : cases)
        EXPECT_EQ(XdgAutostartLoginItemService::execValue(path), exec) << path.toStdString();
}

TEST(XdgAutostartLoginItemService, AnEntrySwitchedOffCountsAsNotRegisteredUntilRegisteredAgain) {
    QTemporaryDir dir;
    XdgAutostartLoginItemService service(dir.path(), QStringLiteral("/usr/bin/quillsong"));
    for (const QByteArray& switchedOff :
         {QByteArray("Hidden=true"), QByteArray("X-GNOME-Autostart-enabled=false")}) {
        SCOPED_TRACE(switchedOff.toStdString());
        writeFile(service.entryPath(),
                  "[Desktop Entry]\nType=Application\nExec=quillsong\n" + switchedOff + "\n");
        EXPECT_EQ(service.status(), Status::NotRegistered);
        EXPECT_TRUE(LoginItemManager::setEnabled(service, true));
    }
    // The same keys in another group say nothing about the entry.
    writeFile(service.entryPath(), "[Desktop Entry]\nExec=quillsong\n[Desktop Action x]\nHidden=true\n");
    EXPECT_EQ(service.status(), Status::Enabled);
}

TEST(XdgAutostartLoginItemService, TheFolderFollowsTheXdgConfigHome) {
    ScopedHome home;
    ScopedEnvironment environment;
    XdgAutostartLoginItemService service;
    EXPECT_EQ(service.entryPath(), home.path(".config/autostart/com.orvo.quillsong.desktop"));
    environment.set("XDG_CONFIG_HOME", home.path("elsewhere").toUtf8());
    EXPECT_EQ(service.entryPath(), home.path("elsewhere/autostart/com.orvo.quillsong.desktop"));
    environment.set("XDG_CONFIG_HOME", "relative/is/ignored");
    EXPECT_EQ(service.entryPath(), home.path(".config/autostart/com.orvo.quillsong.desktop"));
}

// What a desktop session does with the entry at login: GIO (as GNOME, Xfce and others use it) reads the file,
// undoes its escapes and quoting, and starts the program. Loaded at run time so the build needs no GLib
// headers.
TEST(XdgAutostartLoginItemService, TheDesktopStartsThisProgramWhateverItsPath) {
    QLibrary gio(QStringLiteral("gio-2.0"), 0);
    using NewFromFilename = void* (*)(const char*);
    using Launch = int (*)(void*, void*, void*, void**);
    using Unref = void (*)(void*);
    const auto newFromFilename =
        reinterpret_cast<NewFromFilename>(gio.resolve("g_desktop_app_info_new_from_filename"));
    const auto launch = reinterpret_cast<Launch>(gio.resolve("g_app_info_launch"));
    const auto unref = reinterpret_cast<Unref>(gio.resolve("g_object_unref"));
    if (!newFromFilename || !launch || !unref)
        GTEST_SKIP() << "GIO is not available: " << gio.errorString().toStdString();

    QTemporaryDir dir;
    const QString marker = dir.path() + QStringLiteral("/started");
    // (No "%" in the path: GIO checks that the program exists before it undoes the "%%" escape, so it would
    // refuse any path with a percent sign however it is written.)
    const QString folder = dir.path() + QStringLiteral(R"(/My Apps "new" $HOME `x` 'q' back\slash)");
    const QString program = folder + QStringLiteral("/quill song");
    // The marker is written whole under another name and then renamed: its appearance is the event that the
    // program ran to the end, never a file still being written.
    writeFile(program, "#!/bin/sh\necho \"$# $0\" > '" + marker.toUtf8() + ".part' && mv '" +
                           marker.toUtf8() + ".part' '" + marker.toUtf8() + "'\n");
    ASSERT_TRUE(QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                   QFileDevice::ExeOwner));

    XdgAutostartLoginItemService service(dir.path() + QStringLiteral("/autostart"), program);
    QString error;
    ASSERT_TRUE(service.registerItem(&error)) << error.toStdString();
    void* info = newFromFilename(QFile::encodeName(service.entryPath()).constData());
    ASSERT_NE(info, nullptr) << "GIO refused the entry";
    void* launchError = nullptr;
    EXPECT_TRUE(launch(info, nullptr, nullptr, &launchError));
    unref(info);

    QDeadlineTimer deadline(
        60'000); // only a bound for a program that never runs; the wait ends with the event
    while (!QFileInfo::exists(marker) && !deadline.hasExpired())
        QThread::msleep(10);
    QFile started(marker);
    ASSERT_TRUE(started.open(QIODevice::ReadOnly)) << "the program was not started";
    EXPECT_EQ(QString::fromUtf8(started.readAll()).trimmed(), QStringLiteral("0 ") + program);
}

// --- Through the settings
// -----------------------------------------------------------------------------------

TEST(XdgAutostartLoginItemService, ARefusedWriteSpringsTheSettingBackAndWritesNoFile) {
    ScopedHome home;
    XdgAutostartLoginItemService service(home.path("blocked/autostart"),
                                         QStringLiteral("/usr/bin/quillsong"));
    writeFile(home.path("blocked"), "a file where the folder should be");
    SettingsModel model(service);
    QSignalSpy changes(&model, &SettingsModel::launchAtLoginChanged);
    SystemLog::Capture log;

    model.setLaunchAtLogin(true);

    EXPECT_FALSE(model.launchAtLogin());
    EXPECT_EQ(changes.count(), 2);
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines().first().startsWith("login item toggle failed: "))
        << log.lines().first().toStdString();
    EXPECT_FALSE(QFileInfo::exists(home.path(".config")));
}

} // namespace
