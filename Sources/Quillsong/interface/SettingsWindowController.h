#pragma once

#include "Quillsong/interface/WindowController.h"

// Owns the Settings window that AppDelegate::openPreferences() builds. Its only job of its own: once the
// window closes, the application goes back to the accessory policy if no other window of it is visible.
class SettingsWindowController : public WindowController {
    Q_OBJECT
public:
    using WindowController::WindowController;

protected:
    void windowWillClose() override;
};
