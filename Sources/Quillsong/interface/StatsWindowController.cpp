#include "Quillsong/interface/StatsWindowController.h"

#include "Quillsong/engine/AppActivation.h"
#include "Quillsong/interface/QmlViews.h"
#include "Quillsong/interface/StatsView.h"

namespace {

std::unique_ptr<QQuickWindow> makeWindow(StatsView* view) {
    std::unique_ptr<QQuickWindow> window = QmlViews::createWindow(
        QStringLiteral("StatsWindow"), {{QStringLiteral("view"), QVariant::fromValue(view)}});
    // A module that failed to load has been logged; an empty window keeps the menu command harmless.
    if (!window)
        window = std::make_unique<QQuickWindow>();
    window->setTitle(QStringLiteral("Quillsong — Statistics"));
    // Titled, closable and resizable; no minimise button.
    window->setFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                     Qt::WindowMaximizeButtonHint);
    window->setMinimumSize(QSize(560, 460));
    window->resize(600, 500);
    view->setParent(window.get());
    return window;
}

} // namespace

StatsWindowController::StatsWindowController(StatsModel& model, QObject* parent)
    : StatsWindowController(model, new StatsView(model), parent) {}

StatsWindowController::StatsWindowController(StatsModel& model, StatsView* view, QObject* parent)
    : WindowController(makeWindow(view), parent), model_(model), view_(view) {}

void StatsWindowController::windowWillClose() {
    AppActivation::revertIfNoVisibleWindows();
}
