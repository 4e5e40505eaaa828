#include "Quillsong/interface/Effectiveness.h"

#include "Support/LocaleChild.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace Effectiveness;

TEST(EffectivenessTests, WordCountSplitsOnlyAtWhiteSpaceCharacters) {
    const struct {
        QString text;
        qint64 words;
    } cases[] = {
        {QString(), 0},
        {QStringLiteral(" \t\n\r\n  "), 0},
        {QStringLiteral("  hello \nworld\t"), 2},
        {QStringLiteral("a,b"), 1},
        {QStringLiteral("don't"), 1},
        {QStringLiteral("self-made and/or"), 2},
        {QStringLiteral("one\u00A0two"), 2},  // no-break space
        {QStringLiteral("one\u3000two"), 2},  // ideographic space
        {QStringLiteral("one\u2028two"), 2},  // line separator
        {QStringLiteral("one\u200Btwo"), 1},  // zero-width space is not white space
        {QStringLiteral("one\u001Ftwo"), 1},  // nor are the information separators
        {QStringLiteral("one\r\ntwo"), 2},    // CR LF is one separator character
        {QStringLiteral("one \u0301two"), 2}, // a space carrying a combining mark still separates
        {QStringLiteral("e\u0301t\u00E9 \U0001F600 \U0001F44D\U0001F3FD"), 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(wordCount(c.text), c.words);
    }
}

TEST(EffectivenessTests, FormatDurationFollowsTheThreeForms) {
    const struct {
        double seconds;
        const char* text;
    } cases[] = {
        {0, "0s"},          {45, "45s"},      {59.4, "59s"},     {59.5, "1m 00s"},
        {60, "1m 00s"},     {187, "3m 07s"},  {3599, "59m 59s"}, {3599.5, "1h 00m"},
        {3600, "1h 00m"},   {3659, "1h 00m"}, {3660, "1h 01m"},  {7500, "2h 05m"},
        {90061, "25h 01m"}, {-0.4, "0s"},     {-0.5, "-1s"},     {-5, "-5s"},
        {-100, "-40s"},     {-3600, "0s"},    {-3661, "-1s"},    {1e15, "277777777777h 46m"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(formatDuration(c.seconds), QString::fromUtf8(c.text));
    }
}

TEST(EffectivenessTests, ValuesWithoutAWholeNumberInRangeGiveZero) {
    const double inf = std::numeric_limits<double>::infinity();
    for (double v : {std::nan(""), inf, -inf, 9223372036854775808.0, -9223372036854777856.0, 1e300}) {
        SCOPED_TRACE(v);
        EXPECT_EQ(formatCount(v), QStringLiteral("0"));
        EXPECT_EQ(formatDuration(v), QStringLiteral("0s"));
    }
    // The ends of the range still format.
    EXPECT_EQ(formatDuration(-9223372036854775808.0), QStringLiteral("-8s"));
    EXPECT_EQ(formatDuration(9223372036854774784.0), QStringLiteral("2562047788015215h 13m"));
}

// Checks formatCount in the locale this process was started with (see below).
static void expectCountsIn(const QByteArray& locale) {
    const bool german = locale.startsWith("de");
    const struct {
        double value;
        const char* us;
        const char* de;
    } cases[] = {
        {0, "0", "0"},
        {0.4, "0", "0"},
        {-0.4, "0", "0"},
        {0.5, "1", "1"},
        {-0.5, "-1", "-1"},
        {2.5, "3", "3"},
        {-2.5, "-3", "-3"},
        {999, "999", "999"},
        {1234.5, "1,235", "1.235"},
        {12345, "12,345", "12.345"},
        {-12345, "-12,345", "-12.345"},
        {999999.5, "1,000,000", "1.000.000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(formatCount(c.value), QString::fromUtf8(german ? c.de : c.us));
    }
}

// Qt reads the system locale from LC_ALL/LC_NUMERIC/LANG once per process, so each locale is checked in a
// child process of this executable that runs only this test, with that locale in its environment.
TEST(EffectivenessTests, FormatCountUsesTheSystemLocale) {
    if (const QByteArray locale = childLocale(); !locale.isEmpty()) {
        expectCountsIn(locale);
        return;
    }
    rerunUnderLocales({"en_US.UTF-8", "de_DE.UTF-8"});
}
