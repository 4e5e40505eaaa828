/*
 * Tests the overlay card that OverlayPanelController hosts. Each test drives OverlayModel through
 * its phases with beginRecording, setLiveText, setPhase and the showResult helper, then finds QML
 * items by objectName and checks their visibility, text, opacity and line counts. The fixture
 * builds the controller on a virtual scheduler, fake screens and a fake pasteboard, pins the view
 * state's clock to `now`, and counts onClose calls. Clicks are real mouse events, so the panel is
 * shown and exposed first. Timed behaviour is stepped with scheduler.advance, and the shake is
 * sampled by setting the root item's t property.
 */
#include "Quillsong/interface/OverlayModel.h"
#include "Quillsong/interface/OverlayPanelController.h"
#include "Quillsong/interface/OverlayViewState.h"
#include "Support/Desktop.h"
#include "Support/FakePasteboard.h"
#include "Support/FakeScreens.h"
#include "Support/QmlTesting.h"
#include "Support/VirtualScheduler.h"

#include <QQuickItem>
#include <QQuickTextDocument>
#include <QTest>
#include <QtMath>
#include <chrono>
#include <cmath>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// The card as the panel hosts it, offscreen, with a frozen clock.
struct CardFixture : ::testing::Test {
    VirtualScheduler scheduler;
    FakeScreens screens;
    FakePasteboard pasteboard;
    OverlayModel model;
    // Members initialise in declaration order, so the model and the three fakes must stay above
    // the controller that is built from them.
    OverlayPanelController controller{model, {scheduler, screens, pasteboard}};
    // A reference into the controller; it stays valid only as long as the controller does.
    OverlayViewState& state = controller.viewState();
    // The frozen time the view state reads; the shake test sets the root's t relative to this
    // value.
    double now = 800'000'000;
    int closes = 0;

    CardFixture() {
        // The lambda reads `now` through this on every call, so changing `now` moves the view's
        // clock. onClose only counts, which is why a close leaves the phase unchanged.
        state.setClock([this] { return now; });
        model.onClose = [this] { ++closes; };
    }
    QQuickItem* item(const char* name) {
        // Returns null both when no object has that name and when the object found is not a
        // QQuickItem.
        return qobject_cast<QQuickItem*>(
            findQmlObject(controller.panel().rootObject(), QString::fromLatin1(name)));
    }
    bool shown(const char* name) {
        // False for missing items as well as hidden ones, so EXPECT_FALSE(shown(...)) passes for
        // either.
        QQuickItem* found = item(name);
        return found && found->isVisible();
    }
    QString text(const char* name) {
        QQuickItem* found = item(name);
        // A missing item yields "<missing>" rather than an empty string, so it cannot match an
        // expected empty text.
        return found ? found->property("text").toString() : QStringLiteral("<missing>");
    }
    void click(const char* name) {
        QQuickItem* found = item(name);
        // A failed ASSERT here returns from this helper only; the calling test keeps running.
        ASSERT_NE(found, nullptr) << name;
        ASSERT_TRUE(found->isVisible()) << name;
        QQuickWindow& window = controller.panel();
        // Mouse events need a shown, exposed window, so a hidden panel is shown and waited on
        // before the click.
        if (!window.isVisible()) {
            controller.show();
            ASSERT_TRUE(waitUntil([&] { return window.isExposed(); }));
        }
        QCoreApplication::processEvents(); // the window takes the card's latest size
        // Scene coordinates are window coordinates here; a 40×20 item at scene (100, 10) is
        // clicked at (120, 20).
        const QPointF centre = found->mapToScene(QPointF(found->width() / 2, found->height() / 2));
        QTest::mouseClick(&window, Qt::LeftButton, {}, centre.toPoint());
    }
    void showResult(std::optional<QString> caveman) {
        // Runs a whole recording into the result phase with a fixed raw text. Passing nullopt
        // gives a result with no rewritten text.
        model.beginRecording();
        model.setRawText(QStringLiteral("um so the raw words"));
        model.setCavemanText(std::move(caveman));
        model.setEffectivenessLine(QStringLiteral("3.2× faster than typing"));
        model.setPhase(OverlayPhase::result);
    }
};

QString longText(int words) {
    // Builds words + 1 words; longText(2) is "word0 word1 last".
    QString text;
    for (int i = 0; i < words; ++i)
        text += QStringLiteral("word%1 ").arg(i);
    return text + QStringLiteral("last");
}

} // namespace

// The phases run in the order the panel meets them, and each step checks the header, the status
// and the text box.
TEST_F(CardFixture, EachPhaseShowsItsHeaderAndContent) {
    ASSERT_NE(controller.panel().rootObject(), nullptr);
    model.beginRecording();
    EXPECT_TRUE(shown("waveform"));
    EXPECT_EQ(text("statusText"), QStringLiteral("Listening"));
    EXPECT_EQ(text("screenText"), QStringLiteral("…")); // nothing heard yet
    EXPECT_TRUE(shown("closeButton"));
    EXPECT_FALSE(shown("copyButton"));
    model.setLiveText(QStringLiteral("hello there"));
    EXPECT_EQ(text("screenText"), QStringLiteral("hello there"));

    model.setPhase(OverlayPhase::finalizing);
    EXPECT_TRUE(shown("spinner"));
    EXPECT_EQ(text("statusText"), QStringLiteral("Finalizing"));
    EXPECT_EQ(text("screenText"), QStringLiteral("hello there"));
    // The text box dims while finalizing (0.6) and is less dim while compressing (0.8).
    EXPECT_DOUBLE_EQ(item("textBox")->opacity(), 0.6);

    model.setRawText(QStringLiteral("hello there raw"));
    model.setPhase(OverlayPhase::compressing);
    EXPECT_TRUE(shown("song"));
    EXPECT_EQ(text("statusText"), QStringLiteral("Quillsong is chewing…"));
    EXPECT_EQ(text("screenText"), QStringLiteral("hello there raw"));
    EXPECT_DOUBLE_EQ(item("textBox")->opacity(), 0.8);

    showResult(QStringLiteral("Greet them."));
    EXPECT_TRUE(shown("rawButton"));
    EXPECT_TRUE(shown("quillsongButton"));
    EXPECT_FALSE(shown("rawLabel"));
    EXPECT_TRUE(shown("copyButton"));
    EXPECT_EQ(text("screenText"), QStringLiteral("Greet them."));
    EXPECT_EQ(text("speedLine"), QStringLiteral("3.2× faster than typing"));
    EXPECT_TRUE(shown("speedLine"));
    model.setEffectivenessLine(std::nullopt);
    EXPECT_FALSE(shown("speedLine"));

    model.setEmptyMessage(QStringLiteral("Timed out waiting for the server."));
    model.setPhase(OverlayPhase::empty);
    EXPECT_EQ(text("emptyMessage"), QStringLiteral("Timed out waiting for the server."));
    EXPECT_FALSE(shown("textBox"));
    EXPECT_FALSE(shown("copyButton"));
    EXPECT_TRUE(shown("closeButton"));
    // In the empty phase the content area collapses to zero height and only the message and the
    // close button remain.
    EXPECT_EQ(item("content")->height(), 0);

    model.reset();
    // After reset there is no leading item, yet the close button stays.
    EXPECT_EQ(item("leading")->property("item").value<QObject*>(), nullptr);
    EXPECT_TRUE(shown("closeButton"));
}

TEST_F(CardFixture, ARecordingLongerThanFourLinesShowsItsEndBehindAnEllipsis) {
    model.beginRecording();
    const QString live = longText(80);
    model.setLiveText(live);
    const QString shown = text("screenText");
    // Eighty words exceed four lines, so the view keeps the tail behind a leading ellipsis. mid(1)
    // drops that character, and the rest must be a suffix of the live text.
    ASSERT_TRUE(shown.startsWith(QStringLiteral("…")));
    EXPECT_TRUE(live.endsWith(shown.mid(1)));
    EXPECT_EQ(item("screenText")->property("lineCount").toInt(), 4); // as the text box really lays it out

    // A result may take twelve lines.
    showResult(longText(400));
    // Shows the 400-word rewritten text, which the result phase caps at twelve lines.
    model.setSelection(OverlayVariant::caveman);
    EXPECT_EQ(item("screenText")->property("lineCount").toInt(), 12);
}

TEST_F(CardFixture, ServerTextIsNeverRichText) {
    model.beginRecording();
    model.setLiveText(QStringLiteral("<b>bold</b> &amp; <img src=x>"));
    EXPECT_EQ(item("screenText")->property("textFormat").toInt(), 0 /* PlainText */);
    auto* document = item("screenText")->property("textDocument").value<QQuickTextDocument*>();
    ASSERT_NE(document, nullptr);
    // The document holds the markup verbatim, so tags and entities reach the screen as characters.
    EXPECT_EQ(document->textDocument()->toPlainText(), QStringLiteral("<b>bold</b> &amp; <img src=x>"));
}

TEST_F(CardFixture, AResultWithoutRewrittenTextHasAPlainRawLabelAndCopiesTheRawText) {
    // With no rewritten text, a plain Raw label replaces the two variant buttons and copy takes
    // the raw text.
    showResult(std::nullopt);
    EXPECT_TRUE(shown("rawLabel"));
    EXPECT_EQ(text("rawLabel"), QStringLiteral("Raw"));
    EXPECT_FALSE(shown("rawButton"));
    EXPECT_FALSE(shown("quillsongButton"));
    EXPECT_EQ(text("screenText"), QStringLiteral("um so the raw words"));
    click("copyButton");
    EXPECT_EQ(pasteboard.text(), QStringLiteral("um so the raw words"));
}

TEST_F(CardFixture, VariantButtonsSwitchTheTextAndTheSelectedOneDoesNothing) {
    std::vector<QString> changes;
    model.onVariantChange = [&](const QString& text) { changes.push_back(text); };
    showResult(QStringLiteral("Greet them."));
    // Quillsong is already selected, so clicking it must not call onVariantChange.
    click("quillsongButton");
    EXPECT_TRUE(changes.empty());
    click("rawButton");
    EXPECT_EQ(model.selection(), OverlayVariant::raw);
    EXPECT_EQ(text("screenText"), QStringLiteral("um so the raw words"));
    // Switching to raw reports the new text exactly once.
    EXPECT_EQ(changes, std::vector<QString>{QStringLiteral("um so the raw words")});
}

TEST_F(CardFixture, CopyShowsTheCheckMarkForOneAndAHalfSecondsFromTheFirstCopy) {
    showResult(QStringLiteral("Greet them."));
    auto symbol = [&] { return item("copyButton")->property("symbol").toString(); };
    EXPECT_EQ(symbol(), QStringLiteral("doc.on.doc"));
    // Copy at 0 s and again at 1 s. The mark still shows at 1.499 s and clears at 1.5 s, because
    // only the first copy's reset counts.
    click("copyButton");
    EXPECT_EQ(pasteboard.operations, QStringList{QStringLiteral("setText Greet them.")});
    EXPECT_EQ(symbol(), QStringLiteral("checkmark"));
    scheduler.advance(1s);
    click("copyButton");
    scheduler.advance(499ms);
    EXPECT_EQ(symbol(), QStringLiteral("checkmark"));
    scheduler.advance(1ms); // 1.5 s after the first copy: the earlier reset is not cancelled
    EXPECT_EQ(symbol(), QStringLiteral("doc.on.doc"));
    // Leaving the result phase and waiting a second leaves copied() false.
    model.setPhase(OverlayPhase::empty);
    scheduler.advance(1s);
    EXPECT_FALSE(state.copied());
}

TEST_F(CardFixture, TheCloseButtonCallsOnCloseInEveryPhase) {
    model.beginRecording();
    click("closeButton");
    model.setPhase(OverlayPhase::empty);
    click("closeButton");
    EXPECT_EQ(closes, 2);
    // The phase is untouched because onClose here only counts.
    EXPECT_EQ(model.phase(), OverlayPhase::empty); // closing is the callback's work
}

TEST_F(CardFixture, TheShakePlaysWhenTheNumberOfLiveWordsChanges) {
    const struct {
        OverlayPhase phase;
        const char16_t* live;
        int trigger;
        bool plays;
    } steps[] = {
        {OverlayPhase::recording, u"", 0, false},
        {OverlayPhase::recording, u"one", 1, true},
        {OverlayPhase::recording, u"one\ttwo", 1, false}, // a tab does not separate
        {OverlayPhase::recording, u"one two", 2, true},
        {OverlayPhase::recording, u"one twooo", 2, false}, // a word grew longer
        {OverlayPhase::recording, u"one", 1, true},        // a word went away
        {OverlayPhase::finalizing, u"one", 0, true},       // the recording ended with words
        {OverlayPhase::recording, u"", 0, false},
        {OverlayPhase::finalizing, u"", 0, false}, // ... and without
    };
    // Words are split on spaces only. The shake plays when the count changes, and entering
    // finalizing with words sets the trigger to 0 and plays once more.
    for (const auto& step : steps) {
        SCOPED_TRACE(QString::fromUtf16(step.live).toStdString());
        const int runs = state.shakeRuns();
        // beginRecording runs only when coming from another phase, so consecutive recording steps
        // keep their word count.
        if (step.phase == OverlayPhase::recording && model.phase() != OverlayPhase::recording)
            model.beginRecording();
        model.setLiveText(QString::fromUtf16(step.live));
        model.setPhase(step.phase);
        EXPECT_EQ(state.shakeTrigger(), step.trigger);
        EXPECT_EQ(state.shakeRuns(), runs + (step.plays ? 1 : 0));
    }
}

TEST_F(CardFixture, TheShakeMovesTheCardFromTheFrameClockAndEndsAtRest) {
    model.beginRecording();
    model.setLiveText(QStringLiteral("one"));
    QQuickItem* root = controller.panel().rootObject();
    // Sets the frame clock to now + seconds and reads back the shake's offset and angle at that
    // moment.
    auto at = [&](double seconds) {
        root->setProperty("t", now + seconds);
        return std::pair(root->property("shakeX").toDouble(), root->property("shakeAngle").toDouble());
    };
    // At 0.12 s the card is about 3 to the side and turned 0.45 degrees.
    EXPECT_NEAR(at(0.12).first, 3, 0.1);
    EXPECT_NEAR(at(0.12).second, 0.45, 1e-6);

    // Pushed sideways first, then turned about its resting centre: the centre swings along the turn.
    QQuickItem* card = item("card");
    const auto centre = [&] { return card->mapToScene(QPointF(card->width() / 2, card->height() / 2)); };
    // 0.6 s is past the shake, so this centre is the resting one.
    at(0.6); // at rest
    const QPointF resting = centre();
    const auto [x, angle] = at(0.12);
    const QPointF moved = centre() - resting;
    const double radians = qDegreesToRadians(angle);
    // Translated by x and then rotated about the resting centre, the centre moves to (x cos a, x
    // sin a).
    EXPECT_NEAR(moved.x(), x * std::cos(radians), 1e-4);
    EXPECT_NEAR(moved.y(), x * std::sin(radians), 1e-4);

    EXPECT_EQ(at(0.6), std::pair(0.0, 0.0));
}
