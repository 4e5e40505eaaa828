#pragma once

#include <QFont>
#include <QString>

// Text rules of the overlay card that the view cannot express by itself.
namespace OverlayText {

// The number of live words that shakes the card: the non-empty pieces between spaces (U+0020) and line feeds
// (U+000A). Tabs and other white space join words, so this is deliberately not the statistics' word count.
int liveWordCount(const QString& text);

// How many lines the text takes when wrapped at word boundaries (anywhere when a word is wider than a line)
// to the width, with every line break of the text (LF, CR, CR LF, U+2028, U+2029) starting a new line, laid
// out as the card's text box lays it out.
int lineCount(const QString& text, const QFont& font, qreal width);

// The text cut to at most maxLines lines at its head: whole when it fits, otherwise "…" followed by the
// longest end of the text that fits, so the latest words stay visible. Cuts fall between user-perceived
// characters.
QString headTruncated(const QString& text, const QFont& font, qreal width, int maxLines);

} // namespace OverlayText
