#include "Quillsong/engine/AppPaths.h"
#include "Support/ScratchHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

void makeFolderWithMarker(const QString& folder, const QByteArray& marker) {
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile file(folder + QStringLiteral("/config.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(marker);
}

QByteArray markerIn(const QString& folder) {
    QFile file(folder + QStringLiteral("/config.json"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<none>");
}

struct LegacyCase {
    const char* name;
    bool quillsongFolder;
    bool quillsongPlainFile;
    bool tobble;
    bool kestrune;
    // What ends up in ~/.config/quillsong/config.json, "<none>" when there is no such file.
    const char* expectedMarker;
    bool tobbleRemains;
    bool kestruneRemains;
};

class AppPathsLegacy : public ::testing::TestWithParam<LegacyCase> {};

TEST_P(AppPathsLegacy, MovesOnlyTheFirstLegacyFolderAndOnlyWhenNothingIsInPlace) {
    const LegacyCase& c = GetParam();
    ScopedHome home;
    if (c.quillsongFolder)
        makeFolderWithMarker(home.path(".config/quillsong"), "quillsong");
    if (c.quillsongPlainFile) {
        ASSERT_TRUE(QDir().mkpath(home.path(".config")));
        QFile file(home.path(".config/quillsong"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    if (c.tobble)
        makeFolderWithMarker(home.path(".config/tobble"), "tobble");
    if (c.kestrune)
        makeFolderWithMarker(home.path(".config/kestrune"), "kestrune");

    EXPECT_EQ(AppPaths::configDir(), QDir::cleanPath(home.path(".config/quillsong")));
    EXPECT_EQ(markerIn(home.path(".config/quillsong")), QByteArray(c.expectedMarker));
    EXPECT_EQ(QFileInfo::exists(home.path(".config/tobble")), c.tobbleRemains);
    EXPECT_EQ(QFileInfo::exists(home.path(".config/kestrune")), c.kestruneRemains);
    if (c.quillsongPlainFile) {
        EXPECT_TRUE(QFileInfo(home.path(".config/quillsong")).isFile());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AppPathsLegacy,
    ::testing::Values(
        // name, quillsong folder, quillsong file, tobble, kestrune, marker, tobble stays, kestrune stays
        LegacyCase{"NothingAnywhere", false, false, false, false, "<none>", false, false},
        LegacyCase{"BothLegacyTobbleWins", false, false, true, true, "tobble", false, true},
        LegacyCase{"OnlyKestrune", false, false, false, true, "kestrune", false, false},
        LegacyCase{"FolderInPlace", true, false, true, true, "quillsong", true, true},
        LegacyCase{"PlainFileInPlace", false, true, true, false, "<none>", true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AppPaths, NeverCreatesTheFolderAndWorksItOutOnlyOnce) {
    ScopedHome home;
    const QString dir = AppPaths::configDir();
    EXPECT_FALSE(QFileInfo::exists(dir));
    // A legacy folder that appears later in the same run is not moved.
    makeFolderWithMarker(home.path(".config/tobble"), "tobble");
    EXPECT_EQ(AppPaths::configDir(), dir);
    EXPECT_FALSE(QFileInfo::exists(dir));
    EXPECT_TRUE(QFileInfo::exists(home.path(".config/tobble")));
}

mode_t modeOf(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST(AppPaths, ThePrivateFolderIsMadeForThisUserOnlyAndNeverFollowsALink) {
    ScopedHome home;
    QTemporaryDir runtime;
    const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR");
    const auto restore = qScopeGuard([&] { qputenv("XDG_RUNTIME_DIR", oldRuntime); });

    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    const QString inRuntime = runtime.path() + QStringLiteral("/quillsong");
    EXPECT_EQ(AppPaths::privateDir(), inRuntime);
    EXPECT_EQ(modeOf(inRuntime), mode_t(0700));
    EXPECT_EQ(AppPaths::privateDir(), inRuntime); // already there

    // Without a runtime folder: the config folder, made when missing.
    qunsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(AppPaths::privateDir(), AppPaths::configDir());
    EXPECT_EQ(modeOf(AppPaths::configDir()), mode_t(0700));

    // A link planted where the folder goes is refused, even one to a folder of ours.
    QTemporaryDir elsewhere;
    QTemporaryDir otherRuntime;
    ASSERT_TRUE(QFile::link(elsewhere.path(), otherRuntime.path() + QStringLiteral("/quillsong")));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(otherRuntime.path()));
    EXPECT_EQ(AppPaths::privateDir(), QString());
}

} // namespace
