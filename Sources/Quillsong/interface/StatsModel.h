#pragma once

#include "Quillsong/backend/Backend.h"

#include <QObject>
#include <QString>
#include <QVariant>
#include <optional>

// The user's latest statistics, between the backend's statistics subscription and the Statistics window.
// Main thread only.
//
// C++ reads stats() (none until the first delivery, and after a failed query); QML reads the `stats`
// property: undefined when none, else a map whose keys are the StatsDTO member names
// (`statsModel.stats.wordsTyped`). Every setStats() notifies, also when the value is unchanged; follow it
// with observe(&model, &StatsModel::stats, &StatsModel::statsChanged, context, fn) (Platform/Observe.h).
class StatsModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariant stats READ statsValue NOTIFY statsChanged)

public:
    explicit StatsModel(QObject* parent = nullptr);

    std::optional<Backend::StatsDTO> stats() const { return stats_; }
    void setStats(std::optional<Backend::StatsDTO> value);
    QVariant statsValue() const;

    // The shared display formats, for the views.
    Q_INVOKABLE QString formatCount(double value) const;
    Q_INVOKABLE QString formatDuration(double seconds) const;

signals:
    void statsChanged();

private:
    std::optional<Backend::StatsDTO> stats_;
};
