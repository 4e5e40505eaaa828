#include "Quillsong/interface/OverlayText.h"

#include <QStringList>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QVector>

namespace {

// The paragraphs of a plain text as the text box's document makes them: a new one at every LF, CR and
// paragraph separator (U+2029), a CR LF pair counting once, and at the document's two frame marks, which a
// server may send like any other character. A line separator (U+2028) breaks only the line, within the
// paragraph, and the layout handles it by itself.
QStringList paragraphs(const QString& text) {
    QStringList result;
    qsizetype start = 0;
    for (qsizetype at = 0; at < text.size(); ++at) {
        const char16_t c = text.at(at).unicode();
        if (c != u'\n' && c != u'\r' && c != u'\u2029' && c != u'\uFDD0' && c != u'\uFDD1')
            continue;
        result.append(text.mid(start, at - start));
        if (c == u'\r' && at + 1 < text.size() && text.at(at + 1) == u'\n')
            ++at;
        start = at + 1;
    }
    result.append(text.mid(start));
    return result;
}

} // namespace

namespace OverlayText {

int liveWordCount(const QString& text) {
    int words = 0;
    bool inWord = false;
    for (const QChar c : text) {
        const bool separator = c == u' ' || c == u'\n';
        if (!separator && !inWord)
            ++words;
        inWord = !separator;
    }
    return words;
}

int lineCount(const QString& text, const QFont& font, qreal width) {
    // Qt Quick lays text out with design metrics (unhinted advances); the count must match what it shows.
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setUseDesignMetrics(true);
    int lines = 0;
    for (const QString& paragraph : paragraphs(text)) {
        QTextLayout layout(paragraph, font);
        layout.setTextOption(option);
        layout.beginLayout();
        int paragraphLines = 0;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            ++paragraphLines;
        }
        layout.endLayout();
        lines += qMax(1, paragraphLines);
    }
    return lines;
}

QString headTruncated(const QString& text, const QFont& font, qreal width, int maxLines) {
    if (maxLines < 1 || width <= 0 || lineCount(text, font, width) <= maxLines)
        return text;
    const QString ellipsis = QStringLiteral("…");

    QVector<int> starts; // every place a cut may fall, after the first character
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    for (int at = graphemes.toNextBoundary(); at > 0 && at <= text.size(); at = graphemes.toNextBoundary())
        starts.append(at);
    // Dropping characters from the head never adds a line, so the shortest cut that fits is found by halving.
    qsizetype low = 0, high = starts.size() - 1; // starts.last() is the end: "…" alone
    while (low < high) {
        const qsizetype middle = (low + high) / 2;
        if (lineCount(ellipsis + text.mid(starts[middle]), font, width) <= maxLines)
            high = middle;
        else
            low = middle + 1;
    }
    return ellipsis + text.mid(starts.value(high, text.size()));
}

} // namespace OverlayText
