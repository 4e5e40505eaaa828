#pragma once

#include "Quillsong/interface/WindowController.h"

class Backend;
class SettingsModel;
class SettingsView;
class VocabularyModel;

// Builds and owns the Settings window ("Quillsong — Settings", the form's fixed 460 × 680, titled and
// closable only: neither resizable nor minimisable), whose form reads and writes the three models for as long
// as the program runs. Building it does not show it.
class SettingsWindowController : public WindowController {
    Q_OBJECT
public:
    SettingsWindowController(SettingsModel& settings, VocabularyModel& vocab, Backend& backend, Parts parts,
                             QObject* parent = nullptr);

    SettingsView& view() const { return *view_; }

private:
    SettingsWindowController(SettingsView* view, Parts parts, QObject* parent);

    SettingsView* view_; // owned by the window
};
