#include <QDir>
#include <QProcess>
#include <gtest/gtest.h>

// The fake Convex deployment is checked against the official npm client by a node:test file; running it
// here puts that check into every ctest run.
TEST(FakeDeployment, PassesTheConformanceTestWithTheOfficialClient) {
    QProcess node;
    node.setWorkingDirectory(QStringLiteral(QUILLSONG_TEST_SERVERS_DIR));
    node.setProcessChannelMode(QProcess::MergedChannels);
    node.start(QStringLiteral("node"),
               {QStringLiteral("--test"), QDir(QStringLiteral(QUILLSONG_TEST_SERVERS_DIR)).filePath("convex/conformance.test.mjs")});
    ASSERT_TRUE(node.waitForStarted(10000)) << "node did not start";
    const bool finished = node.waitForFinished(100000);
    const QByteArray output = node.readAll();
    if (!finished)
        node.kill();
    ASSERT_TRUE(finished) << output.toStdString();
    EXPECT_EQ(node.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(node.exitCode(), 0) << output.toStdString();
}
