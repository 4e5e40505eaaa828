#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

// Word counting and the number and duration formats shared by the dictation session, the recent dictations,
// the menu and the Statistics window. Stateless; any thread.
namespace Effectiveness {

// The number of maximal runs of non-separator characters. Characters are extended grapheme clusters (CR LF is
// one); a character separates words when its first code point has the Unicode White_Space property, so a
// space carrying a combining mark still separates, while punctuation and U+200B do not.
qint64 wordCount(const QString& text);

// The value rounded to a whole number (halves away from zero) in the user's locale as it stands at this call:
// its digits, grouping and minus sign; never a fraction. "0" for NaN, infinities and values outside the
// signed 64-bit range.
QString formatCount(double value);

// The value rounded to a whole number (halves away from zero), or none for NaN, the infinities and values
// outside the signed 64-bit range, which have no such number.
std::optional<qint64> roundedToInt64(double value);

// One decimal as C's "%.1f" writes it, whatever the user's locale: a full stop, halves to even on the exact
// binary value ("3.0", "nan", "inf").
QString formatOneDecimal(double value);

// Seconds, rounded like formatCount, as "45s", "3m 07s" or "2h 05m" (hours unbounded, seconds dropped from
// the hour form); negatives always take the seconds form with the truncated remainder ("-40s" for -100).
// ASCII digits whatever the locale. "0s" for NaN, infinities and values outside the signed 64-bit range.
QString formatDuration(double seconds);

} // namespace Effectiveness
