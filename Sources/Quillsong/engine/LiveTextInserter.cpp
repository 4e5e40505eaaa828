/*
 * Turns the remembered text into a new one with keystrokes: update() splits both texts into
 * grapheme clusters, keeps their common prefix, sends one backspace per old cluster after it and
 * types the new clusters after it. Both reset() forms only record the text and its window; the
 * one-argument form takes the window focused now.
 */
#include "Quillsong/engine/LiveTextInserter.h"

#include "Platform/KeySynthesizer.h"
#include "Platform/SystemLog.h"

#include <QStringList>
#include <QTextBoundaryFinder>

namespace {

// The user-perceived characters of text, each as it is written there.
QStringList graphemes(const QString& text) {
    QStringList characters;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (finder.toNextBoundary() != -1) {
        const qsizetype end = finder.position();
        // Skips an empty piece, so the list holds only non-empty clusters.
        if (end > start)
            characters.append(text.mid(start, end - start));
        start = end;
    }
    return characters;
}

// An é written as one code point and as e plus a combining accent are the same text to the user.
bool canonicallyEqual(const QString& a, const QString& b) {
    return a == b || a.normalized(QString::NormalizationForm_D) == b.normalized(QString::NormalizationForm_D);
}

} // namespace

// The window focused at construction is the one update() first checks against.
LiveTextInserter::LiveTextInserter(KeySynthesizer& keys) : source(keys), window(keys.focusedWindow()) {}

void LiveTextInserter::update(const QString& to) {
    if (canonicallyEqual(inserted, to))
        return;
    if (source.focusedWindow() != window) {
        SystemLog::write(QStringLiteral("retype skipped: the focus moved to another window"));
        return;
    }
    const QStringList before = graphemes(inserted);
    const QStringList after = graphemes(to);
    qsizetype common = 0;
    // Example: "cat" to "cart" keeps 2 clusters ("ca"), sends 1 backspace for "t", then types
    // "rt".
    while (common < before.size() && common < after.size() && canonicallyEqual(before[common], after[common]))
        ++common;
    for (qsizetype i = common; i < before.size(); ++i)
        source.deleteBackward();
    const QString tail = after.mid(common).join(QString());
    if (!tail.isEmpty())
        source.typeText(tail);
    inserted = to;
}

void LiveTextInserter::reset(const QString& to) {
    reset(to, source.focusedWindow());
}

void LiveTextInserter::reset(const QString& to, quint64 in) {
    inserted = to;
    window = in;
}
