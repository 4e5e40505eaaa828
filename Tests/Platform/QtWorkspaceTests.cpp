// Opening a URL through the desktop's opener (xdg-open), with stand-in openers that succeed, fail or keep
// running as a browser does.

#include "Platform/SystemLog.h"
#include "Platform/linux/QtWorkspace.h"
#include "Support/Desktop.h"
#include "Support/ScratchHome.h"

#include <QFile>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

class QtWorkspaceTest : public ::testing::Test {
protected:
    // An opener script that records its arguments and then runs `body`.
    QString opener(const QString& name, const QByteArray& body) {
        const QString path = dir.filePath(name);
        writeFile(path,
                  "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\necho $$ > \"$0.pid\"\n" + body + "\n");
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }
    // Opens the URL and waits for the answer; none when it did not come within timeoutMs.
    std::optional<bool> open(QtWorkspace& workspace, const QUrl& url, int timeoutMs = 5000) {
        std::optional<bool> answer;
        workspace.openUrl(url, [&](bool opened) { answer = opened; });
        EXPECT_FALSE(answer) << "answered inside openUrl";
        waitUntil([&] { return answer.has_value(); }, timeoutMs);
        return answer;
    }

    QTemporaryDir dir;
    const QUrl page{QStringLiteral("https://accounts.example.com/o/authorize?state=s3cret&x=a%20b")};
};

TEST_F(QtWorkspaceTest, TheOpenersExitIsTheAnswer) {
    struct Case {
        const char* body;
        bool opened;
    };
    const Case cases[] = {
        {"exit 0", true},
        {"echo 'xdg-open: no method available for opening it' >&2; exit 3", false},
        {"exit 4", false}, // the opener found the handler but could not run it
        {"sleep 0.3; exit 4", false},
        {"kill -9 $$", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        SystemLog::Capture log;
        QtWorkspace workspace(opener(QStringLiteral("opener"), c.body), 3s);
        EXPECT_EQ(open(workspace, page), c.opened);
        EXPECT_EQ(readFile(dir.filePath(QStringLiteral("opener.args"))), page.toEncoded() + '\n');
        EXPECT_EQ(log.contains(QStringLiteral("Could not open a page")), !c.opened);
        EXPECT_FALSE(log.lines().join('\n').contains(QStringLiteral("s3cret")));
    }
}

// xdg-open may stay as long as the browser it started: no exit within the patience counts as opened, and
// the opener is left running.
TEST_F(QtWorkspaceTest, AnOpenerThatKeepsRunningCountsAsOpenedAndIsLeftAlone) {
    QtWorkspace workspace(opener(QStringLiteral("browser"), "exec sleep 30"), 300ms);
    EXPECT_EQ(open(workspace, page), true);
    const pid_t pid = readFile(dir.filePath(QStringLiteral("browser.pid"))).trimmed().toInt();
    ASSERT_GT(pid, 0);
    waitUntil([] { return false; }, 200);
    EXPECT_EQ(kill(pid, 0), 0) << "the opener was stopped";
    kill(pid, SIGTERM);
}

TEST_F(QtWorkspaceTest, AnOpenerThatCannotStartIsAFailure) {
    const QString path = opener(QStringLiteral("broken"), "exit 0");
    QFile::setPermissions(path, QFile::ReadOwner | QFile::ExeOwner);
    writeFile(path, "#!/nonexistent/interpreter\n");
    SystemLog::Capture log;
    QtWorkspace workspace(path, 3s);
    EXPECT_EQ(open(workspace, page), false);
    EXPECT_TRUE(log.contains(QStringLiteral("Could not open a page")));
}

} // namespace
