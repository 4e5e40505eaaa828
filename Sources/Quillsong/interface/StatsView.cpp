/*
 * Turns statistics into the texts of the Statistics window. StatsDisplay::from builds every string
 * in one pass. StatsView::refresh rebuilds that display from the model when the view is built and
 * on each statsChanged, then emits changed so that QML rereads every property.
 */
#include "Quillsong/interface/StatsView.h"

#include "Quillsong/interface/Effectiveness.h"
#include "Quillsong/interface/StatsModel.h"

#include <QVariantMap>
#include <cmath>

QString StatsDisplay::plainRounded(double value) {
    // An empty optional, from NaN, an infinity or an out-of-range value, shows as "0".
    const std::optional<qint64> n = Effectiveness::roundedToInt64(value);
    return n ? QString::number(*n) : QStringLiteral("0");
}

QString StatsDisplay::multiplier(double value) {
    // U+00D7 is the multiplication sign, so a speed multiplier of 3 reads "3.0×".
    return Effectiveness::formatOneDecimal(value) + QChar(0x00D7);
}

StatsDisplay StatsDisplay::from(const std::optional<Backend::StatsDTO>& stats) {
    StatsDisplay display;
    // Written so that NaN, which compares false, also stays in the zero state.
    if (!stats || !(stats->dictations >= 1))
        return display;
    const Backend::StatsDTO& s = *stats;
    using Effectiveness::formatCount;
    using Effectiveness::formatDuration;

    // Fields are filled only from here on; the early return leaves the default zero state with
    // every string empty.
    display.zeroState = false;
    display.headline = multiplier(s.speedMultiplier);
    display.wordsCaptured = formatCount(s.wordsCaptured);
    display.rewrites = formatCount(s.rewrites);
    // With 120 s saved only savedSentence is set; from 300 s on, spokeSentence is set as well.
    if (s.timeSavedSec >= 60)
        display.savedSentence =
            QStringLiteral("You've saved ") + formatDuration(s.timeSavedSec) + QStringLiteral(" vs typing");
    if (s.timeSavedSec >= 300)
        display.spokeSentence = QStringLiteral("You spoke ") + formatCount(s.wordsCaptured) +
                                QStringLiteral(" words in ") + formatDuration(s.talkSec) +
                                QStringLiteral(" → we cleaned them up and typed them for you → you saved ") +
                                formatDuration(s.timeSavedSec) + QStringLiteral(" vs typing.");
    display.tiles = {
        {QStringLiteral("Words typed for you"), formatCount(s.wordsTyped)},
        {s.wordsTrimmed < 0 ? QStringLiteral("Words added") : QStringLiteral("Words reduced"),
         formatCount(std::fabs(s.wordsTrimmed))},
        {QStringLiteral("Time spent talking"), formatDuration(s.talkSec)},
        {QStringLiteral("Dictations"), formatCount(s.dictations)},
        {QStringLiteral("Your speaking pace"), plainRounded(s.spokenWpm) + QStringLiteral(" wpm")},
        {QStringLiteral("Output pace"), plainRounded(s.outputWpm) + QStringLiteral(" wpm")},
        {QStringLiteral("Avg words / dictation"), formatCount(s.avgWordsPerDictation)},
        {QStringLiteral("Optimization rate"), plainRounded(s.optimizationRate * 100) + QLatin1Char('%')},
    };
    return display;
}

StatsView::StatsView(StatsModel& model, QObject* parent) : QObject(parent), model_(model) {
    // Building the display before connecting means the properties already match the model when QML
    // first reads them.
    refresh();
    connect(&model_, &StatsModel::statsChanged, this, &StatsView::refresh);
}

void StatsView::refresh() {
    display_ = StatsDisplay::from(model_.stats());
    emit changed();
}

QVariantList StatsView::tiles() const {
    // A new list of {label, value} maps is built on each read of the tiles property.
    QVariantList list;
    for (const StatsDisplay::Tile& tile : display_.tiles)
        list.append(
            QVariantMap{{QStringLiteral("label"), tile.label}, {QStringLiteral("value"), tile.value}});
    return list;
}
