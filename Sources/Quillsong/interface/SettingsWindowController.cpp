/*
 * Builds the Settings window from the SettingsWindow component. The public constructor makes the
 * SettingsView and delegates to the private one, which hands it to WindowController with a frame
 * whose minimum equals its size. The window's visibility is tied to the view's shown flag, which
 * gates vocabulary edit tracking.
 */
#include "Quillsong/interface/SettingsWindowController.h"

#include "Quillsong/interface/SettingsView.h"

namespace {

const WindowFrame frame{
    .title = QStringLiteral("Quillsong — Settings"),
    .size = QSize(460, 680),
    .minimumSize = QSize(460, 680),
};

} // namespace

SettingsWindowController::SettingsWindowController(SettingsModel& settings, VocabularyModel& vocab,
                                                   Backend& backend, Parts parts, QObject* parent)
    : SettingsWindowController(new SettingsView(settings, vocab, backend), parts, parent) {}

SettingsWindowController::SettingsWindowController(SettingsView* view, Parts parts, QObject* parent)
    : WindowController(QStringLiteral("SettingsWindow"), view, frame, parts, parent), view_(view) {
    connect(window(), &QWindow::visibleChanged, view, &SettingsView::setShown);
}
