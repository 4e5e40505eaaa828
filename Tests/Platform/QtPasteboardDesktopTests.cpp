#include "Platform/linux/QtPasteboard.h"
#include "Platform/linux/QtScheduler.h"

#include "Support/Desktop.h"
#include "Support/X11ClipboardOwner.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

const QByteArray binary("\x00\x01\xfe\xff quillsong \x00 binary", 24);

class QtPasteboardTest : public ::testing::Test {
protected:
    void SetUp() override { QUILLSONG_REQUIRE_DESKTOP(); }

    Pasteboard::Contents snapshot() {
        std::optional<Pasteboard::Contents> result;
        pasteboard.snapshot([&](Pasteboard::Contents c) { result = std::move(c); });
        EXPECT_TRUE(waitUntil([&] { return result.has_value(); }));
        return result.value_or(Pasteboard::Contents{});
    }

    QtScheduler scheduler;
    QtPasteboard pasteboard{scheduler};
};

// Another application's text and binary formats are read byte for byte, without the protocol's own targets,
// and once written back every other application reads them byte for byte again.
TEST_F(QtPasteboardTest, SnapshotOfAnotherApplicationComesBackWhole) {
    const QByteArray text = QStringLiteral("user's text ✓ 😀").toUtf8();
    Pasteboard::Contents saved;
    {
        X11ClipboardOwner owner({{"UTF8_STRING", text}, {"application/x-quillsong-test", binary}});
        ASSERT_TRUE(owner.owns());
        ASSERT_TRUE(
            waitUntil([] { return QGuiApplication::clipboard()->mimeData()->formats().size() >= 2; }));
        saved = snapshot();
    }
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved[0], Pasteboard::Item({{"text/plain", text}, {"application/x-quillsong-test", binary}}));

    pasteboard.write(saved);
    EXPECT_EQ(readClipboardWithXclip("UTF8_STRING"), text);
    EXPECT_EQ(readClipboardWithXclip("application/x-quillsong-test"), binary);
}

// The pasted text reports reads by other applications (not our own snapshot); an empty write empties.
TEST_F(QtPasteboardTest, TextReportsReadsByOthersAndEmptyWriteEmpties) {
    int reads = 0;
    pasteboard.setText(QStringLiteral("dictated ✓"), [&] { ++reads; });
    const Pasteboard::Contents own = snapshot();
    ASSERT_EQ(own.size(), 1);
    EXPECT_EQ(own[0].value("text/plain"), QStringLiteral("dictated ✓").toUtf8());
    waitUntil([] { return false; }, 50);
    EXPECT_EQ(reads, 0);

    EXPECT_EQ(readClipboardWithXclip("UTF8_STRING"), QStringLiteral("dictated ✓").toUtf8());
    EXPECT_TRUE(waitUntil([&] { return reads >= 1; }));

    pasteboard.write({});
    const int readsBefore = reads;
    EXPECT_TRUE(snapshot().isEmpty());
    EXPECT_TRUE(readClipboardWithXclip("UTF8_STRING").isEmpty());
    waitUntil([] { return false; }, 50);
    EXPECT_EQ(reads, readsBefore);
}

// The pasted text counts as ours until anything replaces it: another application's copy or a write.
TEST_F(QtPasteboardTest, KnowsWhetherItStillHoldsItsText) {
    EXPECT_FALSE(pasteboard.holdsOwnText());
    pasteboard.setText(QStringLiteral("dictated"), [] {});
    EXPECT_TRUE(pasteboard.holdsOwnText());
    {
        X11ClipboardOwner owner({{"UTF8_STRING", QByteArray("copied elsewhere")}});
        ASSERT_TRUE(owner.owns());
        EXPECT_TRUE(waitUntil([&] { return !pasteboard.holdsOwnText(); }));
        // As every paste does first; reading the owner also tells Qt the server's time, without which X
        // refuses us a selection taken later than our last event.
        snapshot();
    }
    pasteboard.setText(QStringLiteral("dictated again"), [] {});
    EXPECT_TRUE(pasteboard.holdsOwnText());
    pasteboard.write({{{"text/plain", QByteArray("saved")}}});
    EXPECT_FALSE(pasteboard.holdsOwnText());
}

// As the program ends, contents it put back stay served until another application (a clipboard manager) has
// copied them; once copied, or with nobody copying, the program is not held up beyond the limit.
TEST_F(QtPasteboardTest, AtTheEndServesWhatItPutBackUntilCopied) {
    const QByteArray copy = QStringLiteral("user's copy ✓").toUtf8();
    pasteboard.write({{{"text/plain", copy}}});
    QProcess manager;
    manager.start(QStringLiteral("xclip"), {"-selection", "clipboard", "-o", "-t", "UTF8_STRING"});
    QElapsedTimer served;
    served.start();
    pasteboard.serveUntilCopied(60s);
    EXPECT_LT(served.elapsed(), 60'000);
    QGuiApplication::clipboard()->clear(); // the program is gone: nothing more is served
    ASSERT_TRUE(waitUntil([&] { return manager.state() == QProcess::NotRunning; }));
    EXPECT_EQ(manager.readAllStandardOutput(), copy);

    pasteboard.write({{{"text/plain", QByteArray("nobody copies this")}}});
    pasteboard.serveUntilCopied(100ms); // returns all the same
}

} // namespace
