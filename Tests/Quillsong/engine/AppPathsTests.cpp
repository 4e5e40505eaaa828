/*
 * Checks how AppPaths picks the configuration folder and the private folder inside a scratch home.
 * The parameterised suite lays out combinations of a quillsong folder, a plain file in its place
 * and two legacy folders. It then expects configDir to name ~/.config/quillsong and to have moved
 * in at most one legacy folder, judged by the marker each folder's config.json holds. A second
 * test expects the answer to be worked out once per run without creating anything. The
 * private-folder test walks a table of runtime-variable values and on-disk set-ups, expecting
 * either a folder with a given mode or an empty result with a reason.
 */
#include "Quillsong/engine/AppPaths.h"
#include "Support/ScopedEnvironment.h"
#include "Support/ScratchHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>

namespace {

// The marker lets markerIn tell afterwards which folder ended up at the config path; a failed
// ASSERT here returns only from this helper, not from the calling test.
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

// The first four flags say what exists before configDir is called; the last three say what must
// hold after it.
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
    // An empty file stands where the folder would be; the case expects it to stay a file, and no
    // legacy folder to be moved over it.
    if (c.quillsongPlainFile) {
        ASSERT_TRUE(QDir().mkpath(home.path(".config")));
        QFile file(home.path(".config/quillsong"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    if (c.tobble)
        makeFolderWithMarker(home.path(".config/tobble"), "tobble");
    if (c.kestrune)
        makeFolderWithMarker(home.path(".config/kestrune"), "kestrune");

    // Both sides go through cleanPath, so the comparison does not depend on how home.path joins
    // its parts.
    EXPECT_EQ(AppPaths::configDir(), QDir::cleanPath(home.path(".config/quillsong")));
    EXPECT_EQ(markerIn(home.path(".config/quillsong")), QByteArray(c.expectedMarker));
    EXPECT_EQ(QFileInfo::exists(home.path(".config/tobble")), c.tobbleRemains);
    EXPECT_EQ(QFileInfo::exists(home.path(".config/kestrune")), c.kestruneRemains);
    if (c.quillsongPlainFile) {
        EXPECT_TRUE(QFileInfo(home.path(".config/quillsong")).isFile());
    }
}

// The last argument names each instance after its case, so a failure reads as, for example,
// .../BothLegacyTobbleWins.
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

// The first call fixes the answer: a tobble folder made after it must stay put, and the config
// folder must still not exist, so no move is retried on a later call.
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

// The private folder: the session's runtime folder when there is a real one, else the config folder; a folder
// of this user's, where a link counts only as the user's own choice inside the home.
TEST(AppPaths, ThePrivateFolderIsThisUsersOwn) {
    // Where the case expects privateDir to land.
    enum class Place { runtimeFolder, configFolder };
    struct Case {
        const char* name;
        // The runtime folder's value given the scratch runtime folder; none: unset.
        std::function<std::optional<QString>(const QString& runtime)> runtimeVariable;
        // Builds folders, links or files in the scratch home or runtime folder before privateDir
        // is asked.
        std::function<void(const ScopedHome& home, const QString& runtime)> setUp;
        Place place;
        mode_t mode;     // of the folder when it is taken
        const char* why; // when it is refused
    };
    const auto existing = [](const QString& runtime) { return std::optional<QString>(runtime); };
    const auto unset = [](const QString&) { return std::optional<QString>(); };
    const auto nothing = [](const ScopedHome&, const QString&) {};
    // Creates the target and the link's parent folder, then a symbolic link at `at` pointing to
    // target.
    const auto link = [](const QString& target, const QString& at) {
        ASSERT_TRUE(QDir().mkpath(target));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(at).path()));
        ASSERT_TRUE(QFile::link(target, at));
    };
    // Cases with a null why expect a folder with the given mode, and 0700 where nothing existed
    // means privateDir creates it for the owner only; cases with a why expect an empty result and
    // that reason.
    const QList<Case> cases{
        {"RuntimeFolder", existing, nothing, Place::runtimeFolder, 0700, nullptr},
        {"NoRuntimeFolder", unset, nothing, Place::configFolder, 0700, nullptr},
        {"EmptyRuntimeFolder", [](const QString&) { return std::optional<QString>(""); }, nothing,
         Place::configFolder, 0700, nullptr},
        {"RelativeRuntimeFolder",
         [](const QString& runtime) { return std::optional<QString>(QDir().relativeFilePath(runtime)); },
         nothing, Place::configFolder, 0700, nullptr},
        {"MissingRuntimeFolder",
         [](const QString& runtime) { return std::optional<QString>(runtime + "/missing"); }, nothing,
         Place::configFolder, 0700, nullptr},
        // Made by the user's umask, readable by others: the configuration folder as it usually is.
        {"ConfigFolderOpenForReading", unset,
         [](const ScopedHome& home, const QString&) {
             ASSERT_TRUE(QDir().mkpath(home.path(".config/quillsong")));
             // Set explicitly so the case does not depend on the umask; 0755 must be accepted and
             // left as it is.
             ASSERT_EQ(chmod(QFile::encodeName(home.path(".config/quillsong")).constData(), 0755), 0);
         },
         Place::configFolder, 0755, nullptr},
        // Anyone could delete or replace a file in it.
        {"ConfigFolderOthersCanWrite", unset,
         [](const ScopedHome& home, const QString&) {
             ASSERT_TRUE(QDir().mkpath(home.path(".config/quillsong")));
             // With 0777, other users can write in the folder, so it must be refused rather than
             // tightened.
             ASSERT_EQ(chmod(QFile::encodeName(home.path(".config/quillsong")).constData(), 0777), 0);
         },
         Place::configFolder, 0, "other users may write in it"},
        // A dotfile manager links the folder into place from elsewhere in the home.
        {"ConfigFolderLinkedInsideTheHome", unset,
         [&](const ScopedHome& home, const QString&) {
             // stat follows the link, so the 0755 checked later is the mode of the dotfiles
             // target.
             link(home.path("dotfiles/quillsong"), home.path(".config/quillsong"));
         },
         Place::configFolder, 0755, nullptr},
        {"ConfigFolderLinkedInAFolderOthersCanWrite", unset,
         [&](const ScopedHome& home, const QString&) {
             link(home.path("dotfiles/quillsong"), home.path(".config/quillsong"));
             // The same link becomes unacceptable once others can write in .config, where they
             // could have placed it.
             ASSERT_EQ(chmod(QFile::encodeName(home.path(".config")).constData(), 0777), 0);
         },
         Place::configFolder, 0, "it is a symbolic link where other accounts can place one"},
        // Outside the home nobody vouches for a link, even one to a folder of ours.
        {"LinkInTheRuntimeFolder", existing,
         [&](const ScopedHome& home, const QString& runtime) {
             // The target lies inside the home, yet a link in the runtime folder is still refused.
             link(home.path("elsewhere"), runtime + "/quillsong");
         },
         Place::runtimeFolder, 0, "it is a symbolic link where other accounts can place one"},
        {"LinkToNothing", unset,
         [](const ScopedHome& home, const QString&) {
             ASSERT_TRUE(QDir().mkpath(home.path(".config")));
             // The link points at a path that was never created.
             ASSERT_TRUE(QFile::link(home.path("gone"), home.path(".config/quillsong")));
         },
         Place::configFolder, 0, "it is a symbolic link to nothing"},
        {"AFileInPlace", unset,
         [](const ScopedHome& home, const QString&) {
             writeFile(home.path(".config/quillsong"), "not a folder");
         },
         Place::configFolder, 0, "it is not a folder"},
    };
    // Each case gets its own scratch home and temporary runtime folder; SCOPED_TRACE tags any
    // failure with the case name.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedHome home;
        QTemporaryDir runtime;
        ScopedEnvironment environment;
        // No value unsets the variable; any value, even an empty string, is set as given.
        if (const std::optional<QString> value = c.runtimeVariable(runtime.path()))
            environment.set("XDG_RUNTIME_DIR", QFile::encodeName(*value));
        else
            environment.unset("XDG_RUNTIME_DIR");
        c.setUp(home, runtime.path());

        // The expected folder is computed before privateDir runs; for the config place it is
        // configDir under the scratch home.
        const QString folder = c.place == Place::runtimeFolder ? runtime.path() + QStringLiteral("/quillsong")
                                                               : AppPaths::configDir();
        QString why;
        if (c.why) {
            EXPECT_EQ(AppPaths::privateDir(&why), QString());
            // The reason is the folder, ": " and the case's text, e.g. "<home>/.config/quillsong:
            // it is not a folder".
            EXPECT_EQ(why, folder + QStringLiteral(": ") + QLatin1String(c.why));
            continue;
        }
        EXPECT_EQ(AppPaths::privateDir(&why), folder);
        struct stat status {};
        ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &status), 0);
        // Masking with 07777 drops the file-type bits and keeps the permission and special bits.
        EXPECT_EQ(status.st_mode & 07777, c.mode);
        // A second call, without a reason pointer, must accept the folder it made or found the
        // first time.
        EXPECT_EQ(AppPaths::privateDir(), folder); // found again
        // Guards the MissingRuntimeFolder case: falling back must not create the missing runtime
        // folder.
        EXPECT_FALSE(QFileInfo::exists(runtime.path() + QStringLiteral("/missing")));
    }
}

} // namespace
