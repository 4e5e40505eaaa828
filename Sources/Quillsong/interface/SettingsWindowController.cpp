#include "Quillsong/interface/SettingsWindowController.h"

#include "Quillsong/engine/AppActivation.h"

void SettingsWindowController::windowWillClose() {
    AppActivation::revertIfNoVisibleWindows();
}
