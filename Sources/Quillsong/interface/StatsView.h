#pragma once

#include "Quillsong/backend/Backend.h"

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <optional>

class StatsModel;

// Every text the Statistics window shows, worked out from the statistics. The window's QML only lays them
// out.
struct StatsDisplay {
    struct Tile {
        QString label;
        QString value;
        bool operator==(const Tile&) const = default;
    };

    // No statistics yet, or fewer than one dictation (NaN included): the invitation instead of the figures.
    bool zeroState = true;
    // The rest is empty in the zero state.
    QString headline;      // "3.0×"
    QString wordsCaptured; // first proof tile
    QString rewrites;      // second proof tile
    QString savedSentence; // empty below 60 s saved
    QString spokeSentence; // empty below 300 s saved
    QList<Tile> tiles;     // the grid's eight tiles, row by row

    static StatsDisplay from(const std::optional<Backend::StatsDTO>& stats);

    // A whole number rounded half away from zero in plain ASCII decimal (no grouping): "143". NaN, the
    // infinities and values outside the signed 64-bit range give "0", as the shared count format does.
    static QString plainRounded(double value);
    // One decimal with a full stop whatever the locale, then "×".
    static QString multiplier(double value);
};

// The Statistics window's content as QML reads it: the display of the model's current statistics, kept up to
// date with every delivery. Main thread only.
class StatsView : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the Statistics window's controller.")
    Q_PROPERTY(bool zeroState READ zeroState NOTIFY changed)
    Q_PROPERTY(QString headline READ headline NOTIFY changed)
    Q_PROPERTY(QString wordsCaptured READ wordsCaptured NOTIFY changed)
    Q_PROPERTY(QString rewrites READ rewrites NOTIFY changed)
    Q_PROPERTY(QString savedSentence READ savedSentence NOTIFY changed)
    Q_PROPERTY(QString spokeSentence READ spokeSentence NOTIFY changed)
    // A list of {label, value} maps.
    Q_PROPERTY(QVariantList tiles READ tiles NOTIFY changed)

public:
    explicit StatsView(StatsModel& model, QObject* parent = nullptr);

    const StatsDisplay& display() const { return display_; }
    bool zeroState() const { return display_.zeroState; }
    QString headline() const { return display_.headline; }
    QString wordsCaptured() const { return display_.wordsCaptured; }
    QString rewrites() const { return display_.rewrites; }
    QString savedSentence() const { return display_.savedSentence; }
    QString spokeSentence() const { return display_.spokeSentence; }
    QVariantList tiles() const;

signals:
    void changed();

private:
    void refresh();

    StatsModel& model_;
    StatsDisplay display_;
};
