#include "Quillsong/interface/OverlayText.h"

#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QVector>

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
    // Each line feed starts a paragraph of its own, as in the text box's document.
    for (const QString& paragraph : text.split(u'\n')) {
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
