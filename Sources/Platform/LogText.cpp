/*
 * Makes text fit for one log line by escaping control and, in quoted mode, quote and format
 * characters, and by cutting it to a length limit. escapedAndCut walks the message one code point
 * at a time and asks mustEscape whether to replace it with escapeOf's form. It stops at the first
 * code point whose output would pass maxLength and then counts the code points left. quoted runs
 * the same walk in quoted mode and wraps the result in quotes.
 */
#include "Platform/LogText.h"

#include <algorithm>

namespace LogText {
namespace {

bool mustEscape(char32_t c, bool quotedValue) {
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029 || (c >= 0xd800 && c <= 0xdfff))
        return true;
    return quotedValue && (c == U'"' || c == U'\\' || (c >= 0x200b && c <= 0x200f) ||
                           (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069));
}

QString escapeOf(char32_t c) {
    switch (c) {
    case U'\n':
        return QStringLiteral("\\n");
    case U'\r':
        return QStringLiteral("\\r");
    case U'\t':
        return QStringLiteral("\\t");
    case U'"':
        return QStringLiteral("\\\"");
    case U'\\':
        return QStringLiteral("\\\\");
    default:
        return QStringLiteral("\\u{") + QString::number(uint(c), 16).toUpper().rightJustified(4, u'0') +
               QLatin1Char('}');
    }
}

QString escapedAndCut(const QString& message, qsizetype maxLength, bool quotedValue) {
    QString out;
    out.reserve(std::min(message.size(), maxLength) + 16);
    const QChar* const begin = message.constData();
    const QChar* const end = begin + message.size();
    const QChar* p = begin;
    while (p != end) {
        // One code point: a surrogate pair, or one unit (a lone surrogate counts as its own code point).
        const QChar* next = p + 1;
        char32_t c = p->unicode();
        if (p->isHighSurrogate() && next != end && next->isLowSurrogate()) {
            c = QChar::surrogateToUcs4(*p, *next);
            ++next;
        }
        if (mustEscape(c, quotedValue)) {
            const QString escape = escapeOf(c);
            // An escape that would not fit whole is left out, so the output never ends inside one.
            if (out.size() + escape.size() > maxLength)
                break;
            out += escape;
        } else {
            // A surrogate pair is appended as both units or not at all.
            if (out.size() + (next - p) > maxLength)
                break;
            out.append(p, next - p);
        }
        p = next;
    }
    if (p == end)
        return out;

    // Counts code points from the stop point on, skipping a low surrogate that completes a pair:
    // with maxLength 5, "abcdefg" gives "abcde… [cut 2 characters]".
    qsizetype left = 0;
    for (; p != end; ++p)
        if (!(p->isLowSurrogate() && p != begin && (p - 1)->isHighSurrogate()))
            ++left;
    return out + QStringLiteral("… [cut %1 characters]").arg(left);
}

} // namespace

QString escapedAndCut(const QString& message, qsizetype maxLength) {
    return escapedAndCut(message, maxLength, false);
}

QString quoted(const QString& value, qsizetype maxLength) {
    return QLatin1Char('"') + escapedAndCut(value, maxLength, true) + QLatin1Char('"');
}

} // namespace LogText
