#include "Platform/LogText.h"
#include "Platform/SystemLog.h"

#include <gtest/gtest.h>

namespace {

struct EscapeCase {
    const char* name;
    QString message;
    QString expected;
};

class LogTextEscape : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(LogTextEscape, OneLineWithOrdinaryTextIntact) {
    EXPECT_EQ(LogText::escapedAndCut(GetParam().message), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogTextEscape,
    ::testing::Values(
        EscapeCase{"Plain", "startDictation failed: 100%d done", "startDictation failed: 100%d done"},
        EscapeCase{"NonAsciiLettersAndSymbols", QStringLiteral("Zoë — § ✓ 日本 “x” 😀"),
                   QStringLiteral("Zoë — § ✓ 日本 “x” 😀")},
        EscapeCase{"ForgedLine", "Unauthorized\n[Quillsong] sign-in ok",
                   "Unauthorized\\n[Quillsong] sign-in ok"},
        EscapeCase{"CarriageReturnAndTab", "a\r\nb\tc", "a\\r\\nb\\tc"},
        EscapeCase{"OtherC0AndDel", QStringLiteral("a\x1b[31mb") + QChar(0) + QChar(0x7f),
                   "a\\u{001B}[31mb\\u{0000}\\u{007F}"},
        EscapeCase{"C1", QString(QChar(0x85)) + QChar(0x9b) + QChar(0xa0),
                   QStringLiteral("\\u{0085}\\u{009B}\u00a0")},
        EscapeCase{"LineAndParagraphSeparators", QStringLiteral("a\u2028b\u2029c"), "a\\u{2028}b\\u{2029}c"},
        EscapeCase{"LoneSurrogates", QString(QChar(0xd800)) + "x" + QChar(0xdc01), "\\u{D800}x\\u{DC01}"},
        EscapeCase{"BackslashesStay", R"(C:\path "\n")", R"(C:\path "\n")"}),
    [](const auto& info) { return std::string(info.param.name); });

// A quoted value can neither end its quotes early nor hide or reorder the text around it.
TEST(LogText, QuotedValuesEscapeQuotesBackslashesAndInvisibleFormatCharacters) {
    EXPECT_EQ(LogText::quoted(QStringLiteral("plain Zoë")), QStringLiteral("\"plain Zoë\""));
    EXPECT_EQ(LogText::quoted(R"(x": "ok" C:\n)"), R"("x\": \"ok\" C:\\n")");
    QString formats;
    QString expected = QStringLiteral("\"");
    for (const auto& [first, last] :
         {std::pair(0x200b, 0x200f), std::pair(0x202a, 0x202e), std::pair(0x2066, 0x2069)}) {
        for (int c = first; c <= last; ++c) {
            formats += QChar(c);
            expected += QStringLiteral("\\u{") + QString::number(c, 16).toUpper() + QLatin1Char('}');
        }
    }
    EXPECT_EQ(LogText::quoted(formats), expected + QLatin1Char('"'));
    // Their neighbours stay (a word joiner, a narrow no-break space), and so do quotes in a whole message.
    EXPECT_EQ(LogText::quoted(QStringLiteral("a\u2060b\u202fc\u2065")),
              QStringLiteral("\"a\u2060b\u202fc\u2065\""));
    EXPECT_EQ(LogText::escapedAndCut(QStringLiteral("\"\u202e")), QStringLiteral("\"\u202e"));
    // The limit counts what stands between the quotes.
    EXPECT_EQ(LogText::quoted(QStringLiteral("ab\"c"), 3), QStringLiteral("\"ab… [cut 2 characters]\""));
}

TEST(LogText, LongMessagesAreCutWithAMarker) {
    EXPECT_EQ(LogText::escapedAndCut(QString(2000, 'x')), QString(2000, 'x')); // exactly the limit stays
    EXPECT_EQ(LogText::escapedAndCut(QString(2001, 'x')), QString(2000, 'x') + "… [cut 1 characters]");

    // A token's claims of ten million characters make one line of about 2,000.
    const QString huge(10'000'000, 'c');
    EXPECT_EQ(LogText::escapedAndCut(huge), QString(2000, 'c') + "… [cut 9998000 characters]");

    // The limit counts what is written, escapes included, and never splits an escape or a surrogate pair; the
    // number left out counts the message's characters.
    EXPECT_EQ(LogText::escapedAndCut("abc\ndef", 4), "abc… [cut 4 characters]");
    EXPECT_EQ(LogText::escapedAndCut("abc\ndef", 5), "abc\\n… [cut 3 characters]");
    EXPECT_EQ(LogText::escapedAndCut(QStringLiteral("ab😀😀"), 3), QStringLiteral("ab… [cut 2 characters]"));
    EXPECT_EQ(LogText::escapedAndCut(QStringLiteral("ab😀😀"), 4), QStringLiteral("ab😀… [cut 1 characters]"));
}

// Every line of the program passes through the system log, so that is where the escaping takes effect.
TEST(SystemLog, WritesOneEscapedLineOfSaneLength) {
    SystemLog::Capture log;
    SystemLog::write(QStringLiteral("AuthError: Token expired\n[Quillsong] signed in as admin"));
    SystemLog::write(QString(1'000'000, 'e'));
    ASSERT_EQ(log.lines().size(), 2);
    EXPECT_EQ(log.lines()[0], "AuthError: Token expired\\n[Quillsong] signed in as admin");
    EXPECT_EQ(log.lines()[1], QString(2000, 'e') + "… [cut 998000 characters]");
}

} // namespace
