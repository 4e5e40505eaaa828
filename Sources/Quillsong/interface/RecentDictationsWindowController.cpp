#include "Quillsong/interface/RecentDictationsWindowController.h"

#include "Quillsong/engine/AppActivation.h"
#include "Quillsong/interface/QmlViews.h"
#include "Quillsong/interface/RecentDictations.h"
#include "Quillsong/interface/Theme.h"

namespace {

std::unique_ptr<QQuickWindow> makeWindow(RecentDictationsView* view) {
    std::unique_ptr<QQuickWindow> window = QmlViews::createWindow(
        QStringLiteral("RecentDictationsWindow"), {{QStringLiteral("view"), QVariant::fromValue(view)}});
    // A module that failed to load has been logged; an empty window keeps the menu command harmless.
    if (!window)
        window = std::make_unique<QQuickWindow>();
    // X11 window managers draw their own title bar, so the title shows there.
    window->setTitle(QStringLiteral("Quillsong — Recent"));
    window->setFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                     Qt::WindowMaximizeButtonHint);
    window->setColor(Theme::nsPink());
    window->setMinimumSize(QSize(440, 380));
    window->resize(460, 420);
    view->setParent(window.get());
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
