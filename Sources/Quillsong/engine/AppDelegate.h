#pragma once

#include <QObject>
#include <memory>

class AppShell;
class Backend;
class Pasteboard;
class RecentDictationsStore;
class RecentDictationsWindowController;
class Scheduler;
class SettingsModel;
class SettingsWindowController;
class StatsModel;
class StatsWindowController;
class VocabularyModel;

// The platform services the program runs on; main wires the real ones, tests wire fakes.
struct AppEnvironment {
    Scheduler& scheduler;
    AppShell& shell;
    Pasteboard& pasteboard;
};

// The long-lived objects the windows show. Whoever creates the delegate hands them in (they outlive it);
// Backend may be left out for the process-wide one.
struct AppModels {
    SettingsModel* settings = nullptr;
    VocabularyModel* vocabModel = nullptr;
    StatsModel* statsModel = nullptr;
    RecentDictationsStore* recentStore = nullptr;
    Backend* backend = nullptr;
};

// Owns the program's long-lived objects and runs its launch sequence.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    explicit AppDelegate(AppEnvironment environment, QObject* parent = nullptr);
    ~AppDelegate() override;

    // Hands in the objects the windows show; before the first window command.
    void setModels(AppModels models);

    // Runs once, on the main thread, when the event loop has started.
    void applicationDidFinishLaunching();

    // The window commands of the menu's Preferences…, Statistics… and Recent… items. Each builds its window
    // on first use and keeps it for the rest of the run; every call brings that same window forward, centred
    // on its screen, with the regular activation policy. The models must have been handed in.
    void openPreferences();
    void openStatistics();
    void openRecent();

    // The windows' controllers, none until their first opening.
    SettingsWindowController* settingsWindow() const { return settingsWindow_.get(); }
    StatsWindowController* statsWindow() const { return statsWindow_.get(); }
    RecentDictationsWindowController* recentWindow() const { return recentWindow_.get(); }

private:
    Backend& backend() const;

    AppEnvironment env_;
    SettingsModel* settings_ = nullptr;
    VocabularyModel* vocabModel_ = nullptr;
    std::unique_ptr<SettingsWindowController> settingsWindow_;
    StatsModel* statsModel_ = nullptr;
    std::unique_ptr<StatsWindowController> statsWindow_;
    RecentDictationsStore* recentStore_ = nullptr;
    std::unique_ptr<RecentDictationsWindowController> recentWindow_;
    Backend* backend_ = nullptr;
};
