#pragma once

#include <QString>

// Makes a message fit for one log line, whatever it holds. Log messages carry text from outside (server
// errors, token claims, file names), and a line feed in them would forge a separate log line, so every line
// break and other control character is written as an escape: "\n", "\r", "\t", and "\u{XXXX}" for the other
// C0 and C1 controls, DEL, the Unicode line and paragraph separators and unpaired surrogates. Everything
// else, non-ASCII letters included, stays as it is; a backslash is not doubled, so an escape cannot be told
// from the same characters typed. A result longer than maxLength characters (UTF-16 units, escapes counted as
// written) is cut there, never inside an escape or a surrogate pair, and ends in "… [cut N characters]", N
// counting the message's characters (code points) left out.
namespace LogText {

inline constexpr qsizetype defaultMaxLength = 2000;

QString escapedAndCut(const QString& message, qsizetype maxLength = defaultMaxLength);

// A value from outside (a callback URL's parameter) for a log line, between double quotes. Escaped and cut as
// above (maxLength counts what stands between the quotes), and in addition the value can neither close its
// quotes nor change how the line reads: `"` and `\` become "\"" and "\\", and the invisible format
// characters that hide or reorder text (U+200B–U+200F, U+202A–U+202E, U+2066–U+2069) become "\u{XXXX}".
QString quoted(const QString& value, qsizetype maxLength = defaultMaxLength);

} // namespace LogText
