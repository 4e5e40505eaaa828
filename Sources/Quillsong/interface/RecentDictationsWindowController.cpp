#include "Quillsong/interface/RecentDictationsWindowController.h"

#include "Quillsong/engine/AppActivation.h"
#include "Quillsong/interface/RecentDictations.h"
#include "Quillsong/interface/Theme.h"

namespace {

std::unique_ptr<QQuickWindow> makeWindow(RecentDictationsView* view) {
    std::unique_ptr<QQuickWindow> window =
        createCommandWindow(QStringLiteral("RecentDictationsWindow"), view,
                            QStringLiteral("Quillsong — Recent"), QSize(460, 420), QSize(440, 380));
    window->setColor(Theme::nsPink());
    QObject::connect(window.get(), &QWindow::visibleChanged, view, &RecentDictationsView::setShown);
    return window;
}

} // namespace

RecentDictationsWindowController::RecentDictationsWindowController(RecentDictationsStore& store,
                                                                   Pasteboard& pasteboard,
                                                                   Scheduler& scheduler, AppShell& shell,
                                                                   QObject* parent)
    : RecentDictationsWindowController(store, shell, new RecentDictationsView(store, pasteboard, scheduler),
                                       parent) {}

RecentDictationsWindowController::RecentDictationsWindowController(RecentDictationsStore& store,
                                                                   AppShell& shell,
                                                                   RecentDictationsView* view,
                                                                   QObject* parent)
    : WindowController(makeWindow(view), parent), store_(store), shell_(shell), view_(view) {}

void RecentDictationsWindowController::show() {
    store_.prune();
    bringForward(*window(), shell_);
}

void RecentDictationsWindowController::windowWillClose() {
    AppActivation::revertIfNoVisibleWindows();
}
