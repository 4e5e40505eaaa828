/*
 * Holds the latest statistics and offers them two ways: stats() for C++ and statsValue(), a map
 * keyed by the StatsDTO member names, for QML. The two format methods only forward to
 * Effectiveness, so QML views and C++ share one display format.
 */
#include "Quillsong/interface/StatsModel.h"

#include "Quillsong/interface/Effectiveness.h"

#include <QVariantMap>

StatsModel::StatsModel(QObject* parent) : QObject(parent) {}

// No comparison with the old value is made, so statsChanged fires on every call, even when nothing
// changed.
void StatsModel::setStats(std::optional<Backend::StatsDTO> value) {
    stats_ = std::move(value);
    emit statsChanged();
}

QVariant StatsModel::statsValue() const {
    // An invalid QVariant reaches QML as undefined, which marks the no-statistics case.
    if (!stats_)
        return {};
    const Backend::StatsDTO& s = *stats_;
    return QVariantMap{
        {QStringLiteral("speedMultiplier"), s.speedMultiplier},
        {QStringLiteral("wordsTyped"), s.wordsTyped},
        {QStringLiteral("rewrites"), s.rewrites},
        {QStringLiteral("timeSavedSec"), s.timeSavedSec},
        {QStringLiteral("wordsCaptured"), s.wordsCaptured},
        {QStringLiteral("talkSec"), s.talkSec},
        {QStringLiteral("dictations"), s.dictations},
        {QStringLiteral("spokenWpm"), s.spokenWpm},
        {QStringLiteral("outputWpm"), s.outputWpm},
        {QStringLiteral("avgWordsPerDictation"), s.avgWordsPerDictation},
        {QStringLiteral("avgTimeSavedSec"), s.avgTimeSavedSec},
        {QStringLiteral("optimizationRate"), s.optimizationRate},
        {QStringLiteral("wordsTrimmed"), s.wordsTrimmed},
    };
}

QString StatsModel::formatCount(double value) const {
    return Effectiveness::formatCount(value);
}

QString StatsModel::formatDuration(double seconds) const {
    return Effectiveness::formatDuration(seconds);
}
