#pragma once

#include "Quillsong/interface/RecentDictationsView.h"
#include "Quillsong/interface/WindowController.h"

class AppShell;
class Pasteboard;
class RecentDictationsStore;
class Scheduler;

// Builds and owns the Recent window ("Quillsong — Recent", 460 × 420, resizable down to 440 × 380 of content,
// not minimisable, on the pink background). show() prunes the store before bringing the window forward, so
// an entry that expired while the window was closed is never shown.
class RecentDictationsWindowController : public WindowController {
    Q_OBJECT
public:
    RecentDictationsWindowController(RecentDictationsStore& store, Pasteboard& pasteboard,
                                     Scheduler& scheduler, AppShell& shell, QObject* parent = nullptr);

    // Prunes the store, then brings the window forward (regular policy, centred, focused, activated).
    void show();

    RecentDictationsView& view() const { return *view_; }

private:
    RecentDictationsWindowController(RecentDictationsStore& store, RecentDictationsView* view, Parts parts,
                                     QObject* parent);

    RecentDictationsStore& store_;
    RecentDictationsView* view_; // owned by the window
};
