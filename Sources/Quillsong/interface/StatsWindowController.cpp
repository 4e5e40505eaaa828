#include "Quillsong/interface/StatsWindowController.h"

#include "Quillsong/engine/AppActivation.h"
#include "Quillsong/interface/StatsView.h"

namespace {

std::unique_ptr<QQuickWindow> makeWindow(StatsView* view) {
    return createCommandWindow(QStringLiteral("StatsWindow"), view, QStringLiteral("Quillsong — Statistics"),
                               QSize(600, 500), QSize(560, 460));
}

} // namespace

StatsWindowController::StatsWindowController(StatsModel& model, QObject* parent)
    : StatsWindowController(model, new StatsView(model), parent) {}

StatsWindowController::StatsWindowController(StatsModel& model, StatsView* view, QObject* parent)
    : WindowController(makeWindow(view), parent), model_(model), view_(view) {}

void StatsWindowController::windowWillClose() {
    AppActivation::revertIfNoVisibleWindows();
}
