#pragma once

#include "Quillsong/interface/WindowController.h"

class StatsModel;
class StatsView;

// Builds and owns the Statistics window ("Quillsong — Statistics", 600 × 500, resizable down to 560 × 460,
// not minimisable), whose content follows the model for as long as the program runs. Building it does not
// show it. Closing it hands the application back to the accessory policy when no other window is visible.
class StatsWindowController : public WindowController {
    Q_OBJECT
public:
    explicit StatsWindowController(StatsModel& model, QObject* parent = nullptr);

    StatsView& view() const { return *view_; }

protected:
    void windowWillClose() override;

private:
    StatsWindowController(StatsModel& model, StatsView* view, QObject* parent);

    StatsModel& model_;
    StatsView* view_; // owned by the window
};
