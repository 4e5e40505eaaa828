/*
 * Builds the Recent window. The public constructor makes the RecentDictationsView and bundles the
 * scheduler and shell as Parts. It then delegates to the private constructor, which hands
 * component name, view and frame to WindowController. The window's visibility drives the view's
 * shown flag, so the relative-time ticker runs only while the window is visible.
 */
#include "Quillsong/interface/RecentDictationsWindowController.h"

#include "Quillsong/interface/RecentDictations.h"
#include "Quillsong/interface/Theme.h"

namespace {

const WindowFrame frame{
    .title = QStringLiteral("Quillsong — Recent"),
    .size = QSize(460, 420),
    .minimumSize = QSize(440, 380),
};

} // namespace

RecentDictationsWindowController::RecentDictationsWindowController(RecentDictationsStore& store,
                                                                   Pasteboard& pasteboard,
                                                                   Scheduler& scheduler, AppShell& shell,
                                                                   QObject* parent)
    : RecentDictationsWindowController(store, new RecentDictationsView(store, pasteboard, scheduler),
                                       Parts{scheduler, shell}, parent) {}

RecentDictationsWindowController::RecentDictationsWindowController(RecentDictationsStore& store,
                                                                   RecentDictationsView* view, Parts parts,
                                                                   QObject* parent)
    : WindowController(QStringLiteral("RecentDictationsWindow"), view, frame, parts, parent), store_(store),
      view_(view) {
    window()->setColor(Theme::nsPink());
    // visibleChanged carries the new visibility as a bool, which setShown takes directly.
    connect(window(), &QWindow::visibleChanged, view, &RecentDictationsView::setShown);
}

void RecentDictationsWindowController::show() {
    store_.prune();
    bringForward();
}
