/*
 * Checks that StatsModel notifies on every setStats call, including a repeat of the same value,
 * and that QML gets either a map of the stats or an invalid QVariant.
 */
#include "Platform/Observe.h"
#include "Quillsong/interface/StatsModel.h"

#include <QVariantMap>
#include <gtest/gtest.h>
#include <vector>

TEST(StatsModelTests, EveryAssignmentNotifiesAndQmlSeesAMapOrUndefined) {
    StatsModel model;
    EXPECT_EQ(model.stats(), std::nullopt);
    EXPECT_FALSE(model.statsValue().isValid());

    std::vector<std::optional<Backend::StatsDTO>> seen;
    QObject context;
    // observe also delivers the current value when it subscribes, which is why seen begins with
    // nullopt.
    observe(&model, &StatsModel::stats, &StatsModel::statsChanged, &context,
            [&](const std::optional<Backend::StatsDTO>& s) { seen.push_back(s); });

    Backend::StatsDTO stats;
    stats.wordsTyped = 1234;
    stats.timeSavedSec = 187;
    stats.wordsTrimmed = 7;
    model.setStats(stats);
    model.setStats(stats); // the same value notifies again
    const QVariantMap map = model.statsValue().toMap();
    EXPECT_EQ(map.size(), 13);
    EXPECT_EQ(map.value(QStringLiteral("wordsTyped")).toDouble(), 1234);
    EXPECT_EQ(map.value(QStringLiteral("timeSavedSec")).toDouble(), 187);
    EXPECT_EQ(map.value(QStringLiteral("wordsTrimmed")).toDouble(), 7);

    model.setStats(std::nullopt); // a failed query
    EXPECT_FALSE(model.statsValue().isValid());
    EXPECT_EQ(seen,
              (std::vector<std::optional<Backend::StatsDTO>>{std::nullopt, stats, stats, std::nullopt}));
    // 187 s is 3 minutes 7 seconds; the seconds are padded to two digits.
    EXPECT_EQ(model.formatDuration(187), QStringLiteral("3m 07s"));
}
