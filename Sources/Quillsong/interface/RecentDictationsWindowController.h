#pragma once

#include "Quillsong/interface/RecentDictationsView.h"
#include "Quillsong/interface/WindowController.h"

class AppShell;
class Pasteboard;
class RecentDictationsStore;
class Scheduler;

// Builds and owns the Recent window ("Quillsong — Recent", 460 × 420, resizable down to 440 × 380 of content,
// not minimisable, on the pink background). show() prunes the store before bringing the window forward, so
// an entry that expired while the window was closed is never shown. Closing it hands the application back
// to the accessory policy when no other window is visible.
class RecentDictationsWindowController : public WindowController {
    Q_OBJECT
public:
    RecentDictationsWindowController(RecentDictationsStore& store, Pasteboard& pasteboard,
                                     Scheduler& scheduler, AppShell& shell, QObject* parent = nullptr);

    // Prunes the store, then brings the window forward (regular policy, centred, focused, activated).
    void show();

    RecentDictationsView& view() const { return *view_; }

protected:
    void windowWillClose() override;

private:
    RecentDictationsWindowController(RecentDictationsStore& store, AppShell& shell,
                                     RecentDictationsView* view, QObject* parent);

    RecentDictationsStore& store_;
    AppShell& shell_;
    RecentDictationsView* view_; // owned by the window
};
