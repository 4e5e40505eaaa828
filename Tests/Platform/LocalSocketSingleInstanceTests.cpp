// The single-instance channel that carries a sign-in callback URL from a second start of the program to the
// running one.

#include "Platform/SystemLog.h"
#include "Platform/linux/LocalSocketSingleInstance.h"
#include "Support/Desktop.h"

#include <QFile>
#include <QTemporaryDir>
#include <future>
#include <gtest/gtest.h>

namespace {

const QString scheme = QStringLiteral("com.orvo.quillsong");

class SingleInstanceTest : public ::testing::Test {
protected:
    // forward() blocks, as it does in main(); the receiving side needs the event loop, so it runs here while
    // the sender waits on another thread.
    bool forwardFromAnotherStart(const QUrl& url) {
        auto sent = std::async(std::launch::async,
                               [&] { return LocalSocketSingleInstance(scheme, name, 3000).forward(url); });
        waitUntil([&] { return sent.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 5000);
        return sent.get();
    }

    QTemporaryDir dir;
    QString name = dir.filePath(QStringLiteral("relay"));
};

TEST_F(SingleInstanceTest, DeliversTheUrlToTheRunningInstance) {
    LocalSocketSingleInstance relay(scheme, name);
    QList<QUrl> received;
    ASSERT_TRUE(relay.listen([&](const QUrl& url) { received.append(url); }));

    SystemLog::Capture log;
    const QUrl url(QStringLiteral("com.orvo.quillsong://callback?rotating_token_nonce=abc%2Bdef&x=1"));
    EXPECT_TRUE(forwardFromAnotherStart(url));
    ASSERT_TRUE(waitUntil([&] { return received.size() == 1; }));
    EXPECT_EQ(received[0], url);
    EXPECT_FALSE(log.lines().join('\n').contains(QStringLiteral("abc")));

    // Anything that is not a URL of our scheme is refused.
    EXPECT_FALSE(
        forwardFromAnotherStart(QUrl(QStringLiteral("https://example.com/?rotating_token_nonce=1"))));
    waitUntil([] { return false; }, 100);
    EXPECT_EQ(received.size(), 1);
}

TEST_F(SingleInstanceTest, OneInstanceListens) {
    LocalSocketSingleInstance first(scheme, name);
    ASSERT_TRUE(first.listen({}));
    LocalSocketSingleInstance second(scheme, name);
    EXPECT_FALSE(second.listen({}));
    EXPECT_TRUE(first.isListening());
}

TEST_F(SingleInstanceTest, NoRunningInstance) {
    EXPECT_FALSE(LocalSocketSingleInstance(scheme, name, 500)
                     .forward(QUrl(QStringLiteral("com.orvo.quillsong://callback"))));
    // A socket file left behind by an instance that died does not block the next one.
    QFile stale(name);
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();
    LocalSocketSingleInstance relay(scheme, name);
    EXPECT_TRUE(relay.listen({}));
}

TEST(SingleInstanceArguments, FindsTheCallbackUrl) {
    struct Case {
        QStringList arguments;
        QString expected;
    };
    const QList<Case> cases{
        {{"quillsong"}, ""},
        {{"quillsong", "com.orvo.quillsong://callback?rotating_token_nonce=n"},
         "com.orvo.quillsong://callback?rotating_token_nonce=n"},
        {{"quillsong", "--verbose", "COM.ORVO.QUILLSONG://callback"}, "com.orvo.quillsong://callback"},
        {{"com.orvo.quillsong://callback"}, ""}, // the program's own name is not an argument
        {{"quillsong", "https://example.com/"}, ""},
        {{"quillsong", "com.orvo.quillsongx://callback"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const auto url = SingleInstance::callbackFromArguments(c.arguments, scheme);
        EXPECT_EQ(url ? url->toString() : QString(), c.expected);
    }
    EXPECT_TRUE(LocalSocketSingleInstance::defaultServerName().contains(
        QStringLiteral("com.orvo.quillsong.callback")));
}

} // namespace
