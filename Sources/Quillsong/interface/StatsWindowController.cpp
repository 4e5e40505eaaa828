/*
 * Builds the Statistics window. The public constructor creates a StatsView on the model and hands
 * it to the private one, which passes the view and the fixed frame to WindowController as
 * "StatsWindow".
 */
#include "Quillsong/interface/StatsWindowController.h"

#include "Quillsong/interface/StatsView.h"

namespace {

const WindowFrame frame{
    .title = QStringLiteral("Quillsong — Statistics"),
    .size = QSize(600, 500),
    .minimumSize = QSize(560, 460),
};

} // namespace

StatsWindowController::StatsWindowController(StatsModel& model, Parts parts, QObject* parent)
    : StatsWindowController(new StatsView(model), parts, parent) {}

StatsWindowController::StatsWindowController(StatsView* view, Parts parts, QObject* parent)
    : WindowController(QStringLiteral("StatsWindow"), view, frame, parts, parent), view_(view) {}
