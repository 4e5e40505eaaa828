#pragma once

#include "Quillsong/interface/WindowController.h"

class StatsModel;
class StatsView;

// Builds and owns the Statistics window ("Quillsong — Statistics", 600 × 500, resizable down to 560 × 460,
// not minimisable), whose content follows the model for as long as the program runs. Building it does not
// show it.
class StatsWindowController : public WindowController {
    Q_OBJECT
public:
    StatsWindowController(StatsModel& model, Parts parts, QObject* parent = nullptr);

    StatsView& view() const { return *view_; }

private:
    StatsWindowController(StatsView* view, Parts parts, QObject* parent);

    StatsView* view_; // owned by the window
};
