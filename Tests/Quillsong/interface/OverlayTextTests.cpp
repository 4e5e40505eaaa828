/*
 * Checks the text helpers the overlay card relies on and the shake animation's curve.
 * OverlayText's word count, its line count at a given font and width, and its head truncation are
 * run against fixed cases. The line-break rules are also held against a live QML TextEdit laid out
 * with the same font and width. ShakeAnimation::at is sampled before, during and after its
 * duration.
 */
#include "Quillsong/interface/OverlayText.h"
#include "Quillsong/interface/ShakeAnimation.h"

#include <QFont>
#include <QQmlComponent>
#include <QQmlEngine>
#include <gtest/gtest.h>
#include <memory>

// Tab and no-break space join words, while LF and CRLF split them; runs of separators and leading
// or trailing spaces add no empty word.
TEST(OverlayText, OnlySpacesAndLineFeedsSeparateLiveWords) {
    const struct {
        const char16_t* text;
        int words;
    } cases[] = {
        {u"", 0},           {u"   \n ", 0},        {u"one", 1},           {u"one two", 2},
        {u"one\ttwo", 1},   {u"one\ntwo", 2},      {u"  one   two  ", 2}, {u"one\u00A0two", 1},
        {u"one\r\ntwo", 2}, {u"héllo wörld ✓", 3},
    };
    for (const auto& c : cases) {
        const QString text = QString::fromUtf16(c.text);
        EXPECT_EQ(OverlayText::liveWordCount(text), c.words) << text.toStdString();
    }
}

namespace {
// A 13-pixel font, as in the TextEdit below, so OverlayText's counts and the view's layout use the
// same metrics.
QFont bodyFont() {
    QFont font;
    font.setPixelSize(13);
    return font;
}
} // namespace

TEST(OverlayText, ATextThatFitsIsShownWhole) {
    const QString text = QStringLiteral("Short enough.\nTwo lines.");
    EXPECT_EQ(OverlayText::lineCount(text, bodyFont(), 300), 2);
    EXPECT_EQ(OverlayText::headTruncated(text, bodyFont(), 300, 2), text);
    // An empty text stays empty rather than becoming a lone ellipsis.
    EXPECT_EQ(OverlayText::headTruncated(QString(), bodyFont(), 300, 4), QString());
}

TEST(OverlayText, ALongTextKeepsItsEndBehindAnEllipsis) {
    QString text;
    for (int i = 0; i < 60; ++i)
        text += QStringLiteral("word%1 ").arg(i);
    text += QStringLiteral("the very end");
    for (int lines : {1, 4, 12}) {
        SCOPED_TRACE(lines);
        const QString shown = OverlayText::headTruncated(text, bodyFont(), 200, lines);
        ASSERT_TRUE(shown.startsWith(QStringLiteral("…")));
        EXPECT_TRUE(shown.endsWith(QStringLiteral("the very end")));
        // Dropping the leading ellipsis must leave an exact tail of the original text.
        EXPECT_TRUE(text.endsWith(shown.mid(1)));
        EXPECT_LE(OverlayText::lineCount(shown, bodyFont(), 200), lines);
        // The longest end that fits: one more character would not.
        const QString longer = QStringLiteral("…") + text.right(shown.size());
        EXPECT_GT(OverlayText::lineCount(longer, bodyFont(), 200), lines);
    }
}

TEST(OverlayText, LineFeedsCountAndCutsKeepCharactersWhole) {
    const QString text = QStringLiteral("a\nb\nc\nd\ne 😀😀😀");
    EXPECT_EQ(OverlayText::lineCount(text, bodyFont(), 300), 5);
    // The text lays out as five lines at 300 px, and two are allowed, so the last two lines are
    // kept whole behind the ellipsis.
    const QString shown = OverlayText::headTruncated(text, bodyFont(), 300, 2);
    EXPECT_EQ(shown, QStringLiteral("…d\ne 😀😀😀"));

    // A single unbroken word wider than the box wraps anywhere and is cut between whole characters.
    const QString emoji = QString(200, QChar(u'x')) + QStringLiteral("😀");
    const QString cut = OverlayText::headTruncated(emoji, bodyFont(), 80, 1);
    EXPECT_TRUE(cut.startsWith(QStringLiteral("…")));
    EXPECT_TRUE(cut.endsWith(QStringLiteral("😀")));
    // The emoji is a surrogate pair; a cut starting on its low half would leave half a character
    // after the ellipsis.
    EXPECT_FALSE(cut.at(1).isLowSurrogate());
}

TEST(OverlayText, EveryLineBreakOfTheTextViewCountsAsItsViewShowsIt) {
    // A plain-text box like the card's, to hold the count against what the view really lays out.
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nTextEdit { textFormat: TextEdit.PlainText; wrapMode: TextEdit.Wrap; "
                      "width: 300; font.pixelSize: 13 }",
                      {});
    const std::unique_ptr<QObject> view(component.create());
    ASSERT_TRUE(view) << component.errorString().toStdString();

    // CR, CRLF, U+2028, U+2029, U+FDD0 and U+FDD1 break a line, but VT, FF, NEL and tab do not. A
    // CRLF pair counts once, LF then CR counts twice, and a trailing break adds an empty last
    // line.
    const struct {
        const char16_t* text;
        int lines;
    } cases[] = {
        {u"a\nb", 2},     {u"a\rb", 2},          {u"a\r\nb", 2},          {u"a\u2029b", 2}, {u"a\u2028b", 2},
        {u"a\n\rb", 3},   {u"a\r\r\nb", 3},      {u"a\r\n\r\nb", 3},      {u"\r\n", 2},     {u"a\r", 2},
        {u"a\uFDD0b", 2}, {u"a\uFDD1b", 2},      {u"a\u000Bb", 1},        {u"a\u000Cb", 1}, {u"a\u0085b", 1},
        {u"a\tb", 1},     {u"1\r2\r3\r4\r5", 5}, {u"1\u20292\u20293", 3},
    };
    for (const auto& c : cases) {
        const QString text = QString::fromUtf16(c.text);
        // Percent-encoding keeps control characters readable in a failure trace.
        SCOPED_TRACE(text.toUtf8().toPercentEncoding().toStdString());
        // Each case goes through both the view and OverlayText, and both must give the expected
        // count.
        view->setProperty("text", text);
        EXPECT_EQ(view->property("lineCount").toInt(), c.lines);
        EXPECT_EQ(OverlayText::lineCount(text, bodyFont(), 300), c.lines);
    }

    // So a result whose lines end in CR is cut at its head like one whose lines end in LF.
    const QString result = QStringLiteral("one\rtwo\rthree\rfour\rfive");
    // With CR separators the last two lines, four and five, are kept, just as with LF.
    EXPECT_EQ(OverlayText::headTruncated(result, bodyFont(), 300, 2), QStringLiteral("…four\rfive"));
    const QString paragraphs = QStringLiteral("one\u2029two\u2029three");
    EXPECT_EQ(OverlayText::headTruncated(paragraphs, bodyFont(), 300, 2), QStringLiteral("…two\u2029three"));
}

TEST(ShakeAnimation, PushesRightAndTurnsThenSettlesAtRest) {
    using ShakeAnimation::at;
    // Before the start and at zero the card rests unmoved.
    EXPECT_EQ(at(-0.1).x, 0);
    EXPECT_EQ(at(0).x, 0);
    EXPECT_EQ(at(0).angle, 0);
    // At 0.12 s the push peaks about 3 px to the right, with an angle of 0.45.
    EXPECT_NEAR(at(0.12).x, 3, 0.1);
    EXPECT_NEAR(at(0.12).angle, 0.45, 1e-9);
    EXPECT_GT(at(0.06).x, 0);
    EXPECT_GT(at(0.06).angle, 0);
    // The return overshoots past the rest position (a bouncy spring), then comes back.
    double lowest = 0;
    // Sampling every 5 ms from the peak to the end finds the lowest offset, which must swing past
    // rest by more than 0.3 px.
    for (double t = 0.12; t < ShakeAnimation::duration; t += 0.005)
        lowest = std::min(lowest, at(t).x);
    EXPECT_LT(lowest, -0.3);
    // Just before the end the offset is near rest; at the end and after it, it is exactly zero.
    EXPECT_NEAR(at(ShakeAnimation::duration - 1e-6).x, 0, 0.3);
    EXPECT_NEAR(at(ShakeAnimation::duration - 1e-6).angle, 0, 1e-6);
    EXPECT_EQ(at(ShakeAnimation::duration).x, 0);
    EXPECT_EQ(at(5).angle, 0);
}
