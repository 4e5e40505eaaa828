#pragma once

#include "Platform/AudioFileWriter.h"
#include "Platform/KeyTap.h"
#include "Platform/SampleConverter.h"
#include "Platform/Scheduler.h"
#include "Quillsong/backend/Backend.h"
#include "Quillsong/backend/VocabularyModel.h"
#include "Quillsong/engine/AudioRecorder.h"
#include "Quillsong/engine/HotkeyManager.h"
#include "Quillsong/engine/LiveTextInserter.h"
#include "Quillsong/engine/Permissions.h"
#include "Quillsong/engine/Settings.h"
#include "Quillsong/engine/SoundCues.h"
#include "Quillsong/engine/TextInserter.h"
#include "Quillsong/interface/OverlayModel.h"
#include "Quillsong/interface/RecentDictations.h"
#include "Quillsong/interface/StatsModel.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

enum class AppState;
class AccessibilityTrust;
class AppShell;
class AudioInput;
class CuePlayer;
class KeySynthesizer;
class LoginItemService;
class MicrophoneAuthorization;
class Pasteboard;
class RecentDictationsWindowController;
class SettingsWindowController;
class StatsWindowController;
class PermissionsModel;
class StatusBarController;
class SystemSettings;
class TrayAppearance;
class Workspace;

// What the delegate does with the overlay's panel: main wraps the real panel controller, tests record.
class OverlayPanelControl {
public:
    virtual ~OverlayPanelControl() = default;
    virtual void show() = 0;
    virtual void hide() = 0;
    // Replaces a pending auto-hide; when it expires the model's onClose runs.
    virtual void scheduleAutoHide(double seconds) = 0;
};

// What the delegate does with the sign-in window: main wraps the real window controller, tests record.
class AuthWindowControl {
public:
    virtual ~AuthWindowControl() = default;
    virtual void show() = 0;
    // Shows it as the answer to the user's own input at inputTime (a § press, HotkeyManager::pressTime()),
    // so that it comes forward also where the window manager would keep it behind a full-screen window.
    virtual void showAnswering(std::uint64_t inputTime) { show(); }
    // Closes the window if it has one and returns the application to the accessory policy.
    virtual void close() = 0;
};

// Where the dictation session of one § hold stands, derived from its record and the recorder.
enum class DictationState {
    idle,           // nothing recording, nothing awaited from the server
    starting,       // § down and recording; the server's answer to the start awaited, chunks buffered
    streaming,      // § down and recording; chunks sent as they come under the record's id
    endedEarly,     // § still down, but the session is over (refused, result or error); chunks dropped
    awaitingId,     // § up with audio; the end goes out as soon as the start answers
    awaitingResult, // § up with audio and the end sent; the terminal status awaited
};
// The enumerator's name, for the log.
QString dictationStateName(DictationState state);

// The platform services the program runs on; main wires the real ones, tests wire fakes and a virtual-time
// scheduler. Every reference must outlive the delegate.
struct AppEnvironment {
    Scheduler& scheduler;
    AppShell& shell;
    Workspace& workspace;
    Pasteboard& pasteboard; // the paste and the Recent window's copy
    AudioInput& audioInput;
    SampleConverterFactory makeConverter;
    AudioFileWriterFactory openAudioFile;
    CuePlayer& cuePlayer;
    KeySynthesizer& keys; // the paste chord and the retyping's keystrokes
    KeyTapFactory makeKeyTap;
    LoginItemService& loginItems;
    MicrophoneAuthorization& microphone;
    AccessibilityTrust& accessibility;
    SystemSettings& systemSettings;
    // The process-wide backend and permission model; the first call creates each.
    std::function<Backend&()> backend;
    std::function<PermissionsModel&()> permissions;
    std::function<std::unique_ptr<OverlayPanelControl>(OverlayModel&)> makeOverlayPanel;
    std::function<std::unique_ptr<AuthWindowControl>()> makeAuthWindow;
    // Where the cue files are looked for.
    QStringList cueDirectories = SoundCues::defaultResourceDirs();
    // The arguments a relaunch starts the program with (the program's own, without the program name).
    QStringList launchArguments = {};
    // What the system tray says about its colours; none: the tray icon is drawn to read on any panel.
    TrayAppearance* trayAppearance = nullptr;
};

// Owns the program's long-lived objects, wires them when launching finishes, answers the menu's commands and
// runs the dictation session of one § hold. Main thread only (the recorder's chunk callback excepted).
class AppDelegate : public QObject {
    Q_OBJECT
public:
    // Builds the long-lived objects in their field order: the settings file is read, the cues are loaded and
    // the recent dictations' prune timer runs before the event loop starts.
    explicit AppDelegate(AppEnvironment environment, QObject* parent = nullptr);
    ~AppDelegate() override;

    // Runs once, on the main thread, when the event loop has started.
    void applicationDidFinishLaunching();
    // Another start of the program was handed over to this one: while signed out the sign-in window comes
    // forward, as at launch; signed in on a desktop without a system tray, the menu opens at the pointer,
    // since there is no icon to open it from; otherwise nothing happens.
    void anotherStartHandedOver();
    // Runs once, on the main thread, when the program ends (the menu's Quit, a relaunch, a quit by signal),
    // after the event loop has stopped: a paste whose clipboard restore is still pending puts the user's
    // copy back now, so that it is what stays behind.
    void applicationWillTerminate();

    // ---- menu commands ----
    void toggleEnabled();
    void buyCoins();
    void signOut();

    // The window commands of the menu's Preferences…, Statistics… and Recent… items. Each builds its window
    // on first use and keeps it for the rest of the run; every call brings that same window forward, centred
    // on its screen, with the regular activation policy.
    void openPreferences();
    void openStatistics();
    void openRecent();

    // ---- permissions and the § key ----
    void bootHotkey();
    void startPermissionPolling();
    void requestAccessibility();
    void requestMicrophoneClick();
    void reflectMicrophoneStatus();
    void resetMicrophonePermissionAndRestart();
    MicrophonePermission microphoneStatus() const;

    // ---- the dictation session ----
    void handleHotkey(HotkeyBinding binding, HotkeyEvent event);
    DictationState dictationState() const;

    // For tests and the benchmarks: the owned objects as they stand.
    StatusBarController* statusBarController() const { return statusBar.get(); }
    HotkeyManager* hotkeyManager() const { return hotkey.get(); }
    bool isPollingPermissions() const { return permissionPollTimer != Scheduler::NoTimer; }
    AudioRecorder& audioRecorder() { return recorder; }
    OverlayModel& overlayState() { return overlayModel; }
    SettingsModel& settingsModel() { return settings; }
    StatsModel& statistics() { return statsModel; }
    RecentDictationsStore& recentDictations() { return recentStore; }
    VocabularyModel& vocabulary() { return vocabModel; }
    qint64 generation() const { return compressGeneration; }
    const QUrl& recordingFile() const { return recordingURL; }
    // The windows' controllers, none until their first opening.
    SettingsWindowController* settingsWindowController() const { return settingsWindow.get(); }
    StatsWindowController* statsWindowController() const { return statsWindow.get(); }
    RecentDictationsWindowController* recentWindowController() const { return recentWindow.get(); }

private:
    // ---- the session's steps ----
    void startCompressRecording();
    void stopCompressRecording();
    void cancelCompressPipeline();
    void streamCompressChunk(const QByteArray& chunk);
    void subscribeCompress(const QString& id, qint64 generation);
    void applyDictation(const Backend::DictationDTO& dictation, const QString& id);
    void finishCompressServer(const QString& raw, const QString& final, const QString& id);
    // Ends a session that never reached the server: no message, the overlay hidden, the menu idle.
    void abandonCompress();
    // Ends the session on a message in the overlay, hidden after the given time, with the menu idle.
    void showCompressMessage(const QString& text, double hideSeconds);
    void finishCompressError(const std::optional<QString>& message);
    // pressTime: the § press's input time, for the sign-in window shown when it is refused.
    static QCoro::Task<> runServerStart(QPointer<AppDelegate> self, qint64 generation, bool rewrite,
                                        std::optional<QString> language, std::uint64_t pressTime);
    void serverStartAnswered(qint64 generation, const std::optional<QString>& id);
    void compressTimedOut(qint64 generation);
    // recorder.start() into recordingURL, moving to a private folder when the shared path is refused.
    void startRecorder();

    // ---- helpers ----
    Backend& backend() const { return env_.backend(); }
    OverlayPanelControl& overlay();
    void setCompressServerActive(bool active);
    // Stops listening to the session's server record, closes the chunk gate and lets the record go.
    void endServerDictation();
    void setMenuState(AppState state);
    void setNeedsMicrophone(bool needs);
    void playCue(SoundCues::Cue cue);
    void resetSwapInserter();
    void retypeSelection(const QString& text);
    void discardLater(const QString& id);
    void hideAndResetOverlay();

    AppEnvironment env_;

    // ---- fields, in the order they are built ----
    std::unique_ptr<StatusBarController> statusBar;
    std::unique_ptr<HotkeyManager> hotkey;
    // Why the last start of the key tap was refused, as the log has it; empty once the tap runs.
    QString hotkeyRefusal;
    AudioRecorder recorder;
    SoundCues soundCues;
    Scheduler::TimerId permissionPollTimer = Scheduler::NoTimer;
    OverlayModel overlayModel;
    std::unique_ptr<OverlayPanelControl> overlayPanel; // made on first use
    TextInserter textInserter;                         // the one paste queue of the run
    LiveTextInserter swapInserter;
    // Advanced twice by every accepted press (cancel, then start); each continuation of a session carries the
    // value of its own and does nothing once it is stale.
    qint64 compressGeneration = 0;
    // What one accepted press owns; the next accepted press replaces it whole.
    struct CompressSession {
        bool serverActive = false;          // chunks are taken; false once the session has ended on this side
        std::optional<QString> dictationId; // known once the server start answers
        qint64 seq = 0;                     // the number of the next chunk sent
        QList<QByteArray> chunkBuffer;      // chunks recorded before the id was known, oldest first
        std::unique_ptr<Backend::Subscription> subscription;
        bool finished = false;       // a terminal status ("done" or "error") has been handled
        bool endPending = false;     // § came up with audio before the id was known
        double duration = 0;         // the recording's length, kept at the release
        bool recorderFailed = false; // the recorder could not start at the press
    };
    CompressSession compress;
    SettingsModel settings;
    VocabularyModel vocabModel;
    std::unique_ptr<SettingsWindowController> settingsWindow;
    std::unique_ptr<AuthWindowControl> authWindow;
    std::vector<std::unique_ptr<Backend::Subscription>> authCancellables;
    QList<QMetaObject::Connection> authConnections; // the launch subscriptions to published properties
    StatsModel statsModel;
    std::unique_ptr<StatsWindowController> statsWindow;
    RecentDictationsStore recentStore;
    std::unique_ptr<RecentDictationsWindowController> recentWindow;
    QUrl recordingURL;
    // Set once the log has said that no folder could take the recording: every later hold fails the same way.
    bool noRecordingPlaceLogged_ = false;

    // The audio thread's early look at compress.serverActive: the generation of the active session, 0 when
    // none is. The main thread's own check decides, and drops a chunk of an earlier hold that was still
    // queued when § went down again.
    std::shared_ptr<std::atomic<qint64>> chunkGate_ = std::make_shared<std::atomic<qint64>>(0);
    // Advanced whenever the retyping memory is replaced, so a retype deferred behind a paste that has since
    // been forgotten (overlay closed, new dictation) does not type against the wrong text.
    quint64 swapEpoch_ = 0;
    // Set once a relaunch has asked the application to quit: nothing more of the current step runs.
    bool terminating_ = false;
};
