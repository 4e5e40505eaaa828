#include "Quillsong/interface/Effectiveness.h"

#include <QLocale>
#include <QTextBoundaryFinder>
#include <charconv>
#include <cmath>
#include <optional>

namespace {

// The code points with the Unicode White_Space property (line breaks included).
bool isWhiteSpace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

char32_t codePointAt(const QString& text, qsizetype i) {
    const QChar c = text.at(i);
    if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
        return QChar::surrogateToUcs4(c, text.at(i + 1));
    return c.unicode();
}

QString twoDigits(qint64 n) {
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}

} // namespace

namespace Effectiveness {

std::optional<qint64> roundedToInt64(double value) {
    const double rounded = std::round(value);
    // Converting a value that does not fit would be undefined behaviour; NaN fails both comparisons.
    constexpr double lower = -9223372036854775808.0; // -2^63, exact in a double
    constexpr double upper = 9223372036854775808.0;  // 2^63, the first value that does not fit
    if (!(rounded >= lower && rounded < upper))
        return std::nullopt;
    return static_cast<qint64>(rounded);
}

QString formatOneDecimal(double value) {
    // to_chars ignores the C locale, so the separator is always a full stop.
    char buffer[400]; // room for the largest double written out in full
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
    if (result.ec != std::errc())
        return QStringLiteral("0.0");
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

qint64 wordCount(const QString& text) {
    qint64 words = 0;
    bool inWord = false;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = finder.toNextBoundary();
        if (end <= start) // no further boundary: the rest is one character
            end = text.size();
        const bool separator = isWhiteSpace(codePointAt(text, start));
        if (!separator && !inWord)
            ++words;
        inWord = !separator;
        start = end;
    }
    return words;
}

QString formatCount(double value) {
    const std::optional<qint64> n = roundedToInt64(value);
    if (!n)
        return QStringLiteral("0");
    // Read afresh each call rather than kept, so a new locale shows without a restart.
    return QLocale::system().toString(*n);
}

QString formatDuration(double seconds) {
    const std::optional<qint64> rounded = roundedToInt64(seconds);
    if (!rounded)
        return QStringLiteral("0s");
    // C++ division truncates toward zero and % takes the dividend's sign, which is what keeps negatives in
    // the seconds form with their sign.
    const qint64 s = *rounded;
    if (s >= 3600)
        return QString::number(s / 3600) + QStringLiteral("h ") + twoDigits((s % 3600) / 60) +
               QLatin1Char('m');
    if (s % 3600 >= 60)
        return QString::number((s % 3600) / 60) + QStringLiteral("m ") + twoDigits(s % 60) + QLatin1Char('s');
    return QString::number(s % 60) + QLatin1Char('s');
}

} // namespace Effectiveness
