/*
 * Drives the application delegate end to end through fakes. Each test builds an AppEnvironment
 * from FakeAppParts, with a pass-through sample converter and with overlay and sign-in windows
 * that write to one journal. It then launches the delegate and plays both the user (pressing § on
 * the newest key tap, feeding audio) and the server (answering dictation:start, pushing
 * dictation:get records) on a virtual scheduler. Every helper that acts ends by draining posted
 * tasks, so the delegate has reacted before the next assertion; timers move only when a test calls
 * advance. Assertions read the journal, the backend calls recorded by the fake client, the overlay
 * model, the menu and the log.
 */
#include "Quillsong/engine/AppDelegate.h"

#include "Platform/SystemLog.h"
#include "Quillsong/engine/Log.h"
#include "Quillsong/engine/PermissionsModel.h"
#include "Quillsong/interface/StatusBarController.h"
#include "Support/FakeAppEnvironment.h"
#include "Support/FakeAppShell.h"
#include "Support/FakeBackend.h"
#include "Support/ScopedEnvironment.h"
#include "Support/ScratchHome.h"
#include "Support/VirtualScheduler.h"

#include <QAction>
#include <QCursor>
#include <QJsonArray>
#include <QLocale>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <clocale>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

// Readable failure messages.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}
// Lets gtest print a DictationState by its name in a failed EXPECT_EQ instead of as raw bytes.
inline void PrintTo(DictationState state, std::ostream* os) {
    *os << dictationStateName(state).toStdString();
}

namespace {

// The recorder's input here is already 16 kHz mono: the converter only turns floats into 16-bit samples, so a
// recording's length is exactly what the test delivers.
class PassThroughConverter final : public SampleConverter {
public:
    // Copies min(frames, capacity) samples, multiplying each float by 1000 and truncating to 16
    // bits, so the 0.5 the tests speak becomes 500. Frames beyond capacity are dropped, and the
    // count returned is the number written.
    std::optional<std::uint32_t> convert(const float* input, std::uint32_t frames, std::int16_t* output,
                                         std::uint32_t capacity) override {
        const std::uint32_t n = std::min(frames, capacity);
        for (std::uint32_t i = 0; i < n; ++i)
            output[i] = std::int16_t(input[i] * 1000);
        return n;
    }
    double heldBackFrames() const override { return 0; }
};

// The overlay panel and the sign-in window as the delegate drives them: every call lands in one journal.
class JournalOverlay final : public OverlayPanelControl {
public:
    // Holds a reference to the fixture's journal, so the journal must outlive the panel; the
    // fixture destroys the delegate in TearDown, while the journal still exists.
    explicit JournalOverlay(QStringList& journal) : journal_(journal) {}
    void show() override { journal_.append("overlay show"); }
    void hide() override { journal_.append("overlay hide"); }
    // QString::arg prints a whole number of seconds without decimals, giving entries such as
    // "overlay autoHide 10", the exact form the tests search for.
    void scheduleAutoHide(double seconds) override {
        journal_.append(QStringLiteral("overlay autoHide %1").arg(seconds));
    }

private:
    QStringList& journal_;
};

class JournalAuthWindow final : public AuthWindowControl {
public:
    // The note is asked for at each show rather than at construction, so an entry carries "
    // (signed in)" exactly when the backend is authenticated at that moment.
    JournalAuthWindow(QStringList& journal, std::function<QString()> note) : journal_(journal), note_(note) {}
    void show() override { journal_.append("auth show" + note_()); }
    void close() override { journal_.append("auth close"); }

private:
    QStringList& journal_;
    std::function<QString()> note_;
};

// Builds one dictation:get record. status, liveText and rawText are always present (the text
// fields empty by default), while finalText and errorMsg appear only when given. An absent final
// therefore differs from an empty one, a difference the DoneTest and ErrorTest tables rely on.
QJsonObject record(const QString& status, const QString& raw = {},
                   std::optional<QString> final = std::nullopt, std::optional<QString> error = std::nullopt,
                   const QString& live = {}) {
    QJsonObject o{{"status", status}, {"liveText", live}, {"rawText", raw}};
    if (final)
        o.insert("finalText", *final);
    if (error)
        o.insert("errorMsg", *error);
    return o;
}

class AppDelegateTest : public ::testing::Test {
protected:
    // Every test starts with the microphone authorized, accessibility trusted and float32 16 kHz
    // mono input, the format the pass-through converter assumes. Tests that need otherwise change
    // these before calling launch.
    void SetUp() override {
        microphone.current = MicrophoneAuthorization::Status::Authorized;
        accessibility.trusted = true;
        audio.format = AudioFormat{AudioFormat::Sample::Float32, 16000, 1};
    }
    // Ends the delegate inside the test's teardown, while every fake and the journal it reaches
    // are still alive.
    void TearDown() override { delegate.reset(); }

    // The fakes of every test, with a converter that passes the input through and the windows journalled.
    AppEnvironment environment() {
        // The parts' environment comes first; the converter, window factories, cue folder and
        // launch arguments below replace theirs, and adjustEnvironment runs last so a test can
        // wrap any of them. backendObject is dereferenced here, so launch must create it before
        // calling this.
        AppEnvironment env = parts.environment(scheduler, shell, *backendObject);
        env.makeConverter = [](const AudioFormat&, const AudioFormat&) -> std::unique_ptr<SampleConverter> {
            return std::make_unique<PassThroughConverter>();
        };
        env.makeOverlayPanel = [this](OverlayModel&) -> std::unique_ptr<OverlayPanelControl> {
            // Counted so tests can check the overlay is made lazily (zero after launch) rather
            // than at start-up.
            ++overlaysMade;
            return std::make_unique<JournalOverlay>(journal);
        };
        env.makeAuthWindow = [this]() -> std::unique_ptr<AuthWindowControl> {
            ++authWindowsMade;
            // The lambda reads backendObject when show is called, so it reports the sign-in state
            // at each show, not the state when the window was made.
            return std::make_unique<JournalAuthWindow>(journal, [this] {
                return backendObject->isAuthenticated() ? QStringLiteral(" (signed in)") : QString();
            });
        };
        env.cueDirectories = {QStringLiteral(QUILLSONG_RESOURCES_DIR)};
        // The arguments a relaunch must carry; the microphone table checks that a relaunch passes
        // exactly these.
        env.launchArguments = {QStringLiteral("--from-test")};
        if (adjustEnvironment)
            adjustEnvironment(env);
        return env;
    }

    PermissionsModel& permissionsModel() { return parts.permissionsModel(scheduler, shell); }

    // Creates the backend (handing it clerk and convex), then the delegate, and calls
    // applicationDidFinishLaunching. afterLaunching runs before any posted task, so it sees only
    // what launching did synchronously; runUntilIdle then drains the rest.
    void launch(const std::function<void()>& afterLaunching = {}) {
        // clerk and convex stay null until this call; every helper below that touches convex
        // therefore needs a launch first.
        backendObject = makeFakeBackend(scheduler, shell, clerk, convex);
        delegate = std::make_unique<AppDelegate>(environment());
        delegate->applicationDidFinishLaunching();
        if (afterLaunching)
            afterLaunching();
        scheduler.runUntilIdle();
    }

    void signIn() {
        // The account call gets an automatic answer before the token arrives, so whatever asks for
        // it once authenticated receives "acc_1" without the test completing it by hand.
        convex->setAutoResult(QStringLiteral("accounts:ensureAccount"), QJsonValue(QStringLiteral("acc_1")));
        convex->setAuthState(ConvexAuthState::authenticated(QStringLiteral("jwt")));
        scheduler.runUntilIdle();
    }
    void setBalance(double coins) {
        // Publishes a balance on the ledger subscription; the refusal tests use it to pick between
        // the credits message and the connection message.
        convex->pushResult(QStringLiteral("ledger:getBalance"),
                           QJsonObject{{"coins", coins}, {"microUsd", 0}});
        scheduler.runUntilIdle();
    }
    // Launched, signed in, with the § tap running and the journal emptied.
    void ready() {
        launch();
        signIn();
        // Drops the launch's sign-in window entries so a test's journal holds only what follows.
        journal.clear();
    }

    // Returns the most recently created tap, so after refused taps have been retried the key
    // events go to the one made last.
    FakeKeyTap& tap() { return *taps.newest(); }
    // Each key event is followed by a drain, so the delegate's reaction to it, including any
    // backend call it posts, has run when the helper returns.
    void press() {
        tap().keyDown();
        scheduler.runUntilIdle();
    }
    void release() {
        tap().keyUp();
        scheduler.runUntilIdle();
    }
    // Hands the recorder `buffers` input buffers (each one chunk) and lets the main thread take them.
    void speak(int buffers = 1) {
        // Every sample is 0.5, which the converter turns into 500. This lets the quick-tap test
        // compare the chunks sent byte for byte against the samples of the recorded file.
        audio.deliver(std::vector<float>(std::size_t(buffers) * AudioRecorder::inputBufferFrames, 0.5f));
        scheduler.runUntilIdle();
    }
    void speakSeconds(double seconds) {
        // seconds × 16000 frames at the fixture's 16 kHz rate: 15 s is 240000 frames, read back in
        // the log as "15.00s" and used for the speed line.
        audio.deliver(std::vector<float>(std::size_t(seconds * 16000), 0.5f));
        scheduler.runUntilIdle();
    }
    void answerStart(const QString& id) {
        // ASSERT_TRUE inside a void helper returns only from the helper, so a start that was never
        // called is reported and the calling test carries on.
        ASSERT_TRUE(convex->completeNext(QStringLiteral("dictation:start"), QJsonValue(id)));
        scheduler.runUntilIdle();
    }
    void refuseStart() {
        // The error text is the same in every refusal; the message shown depends on the known
        // balance, not on this text.
        ASSERT_TRUE(
            convex->completeNext(QStringLiteral("dictation:start"),
                                 ConvexError{ConvexError::Kind::Server, QStringLiteral("no credits")}));
        scheduler.runUntilIdle();
    }
    void status(const QJsonObject& dictation) {
        // Delivers a record on the dictation:get subscription; once that subscription has ended,
        // the session's own handler still receives it, as the terminal-status test notes.
        convex->pushResult(QStringLiteral("dictation:get"), dictation);
        scheduler.runUntilIdle();
    }
    // A session streaming under id, with one chunk sent, § still held.
    void streaming(const QString& id = QStringLiteral("d1")) {
        // Checks the state at each step: starting after the press, streaming only once the id
        // arrives.
        press();
        EXPECT_EQ(delegate->dictationState(), DictationState::starting);
        speak();
        answerStart(id);
        EXPECT_EQ(delegate->dictationState(), DictationState::streaming);
    }
    // The same session released: awaiting its result.
    void awaitingResult(const QString& id = QStringLiteral("d1")) {
        streaming(id);
        release();
        EXPECT_EQ(delegate->dictationState(), DictationState::awaitingResult);
    }

    // The backend calls after the launch's, as "name arg": the sequence number of a chunk, the id otherwise.
    QStringList sessionCalls() const {
        QStringList out;
        for (const FakeConvexClient::Call& call : convex->calls()) {
            const QString& name = call.name;
            if (!name.startsWith(QLatin1String("dictation:")))
                continue;
            if (name == QLatin1String("dictation:pushChunk"))
                out.append(name + " " + call.args["dictationId"].toString() + " " +
                           QString::number(call.args["seq"].toDouble()));
            else if (name == QLatin1String("dictation:start"))
                out.append(name);
            else
                out.append(name + " " + call.args["dictationId"].toString());
        }
        return out;
    }
    int subscriptionsTo(const QString& id) const {
        // Counts live dictation:get subscriptions whose arguments are exactly {dictationId: id}; 0
        // means the session has unsubscribed.
        return int(convex->active(QStringLiteral("dictation:get"), QJsonObject{{"dictationId", id}}).size());
    }
    AppState menuState() const { return delegate->statusBarController()->state(); }
    OverlayModel& overlay() { return delegate->overlayState(); }
    QStringList cuesPlayed() const {
        // Keeps only each file's base name, so a play of a folder's cue-start file reads as
        // "cue-start" whatever its folder or extension.
        QStringList out;
        for (const auto& play : cues.plays)
            out.append(QFileInfo(play.path).baseName());
        return out;
    }

    ScopedLogHome home;
    SystemLog::Capture log;
    VirtualScheduler scheduler;
    FakeAppShell shell;
    FakeAppParts parts;
    // These references into parts rely on parts being declared above them, since members are
    // initialised in declaration order.
    FakeWorkspace& workspace = parts.workspace;
    FakeAudioInput& audio = parts.audio;
    FakeAudioFile& file = parts.file;
    FakeCuePlayer& cues = parts.cues;
    FakeKeySynthesizer& keys = parts.keys;
    FakePasteboard& pasteboard = parts.pasteboard;
    FakeKeyTapFactory& taps = parts.taps;
    FakeLoginItemService& loginItems = parts.loginItems;
    FakeMicrophoneAuthorization& microphone = parts.microphone;
    FakeAccessibilityTrust& accessibility = parts.accessibility;
    FakeSystemSettings& systemSettings = parts.systemSettings;
    FakeClerkClient* clerk = nullptr;
    FakeConvexClient* convex = nullptr;
    std::unique_ptr<Backend> backendObject;
    // A test's own change to the environment, applied last.
    std::function<void(AppEnvironment&)> adjustEnvironment;
    QStringList journal;
    int overlaysMade = 0;
    int authWindowsMade = 0;
    std::unique_ptr<AppDelegate> delegate;
};

// Returns the first action whose text matches exactly, or nullptr; tests use a null result to show
// that a title changed.
QAction* menuItem(StatusBarController* bar, const QString& text) {
    for (QAction* action : bar->menu()->actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

// ---- launch and menu commands ----------------------------------------------------------------------------

TEST_F(AppDelegateTest, LaunchShowsTheSignInWindowTwiceAndBuildsOne) {
    launch([this] {
        // The launch's own show; the sign-in state's first value (false) shows it again from a posted task.
        EXPECT_EQ(journal, QStringList{"auth show"});
        scheduler.runUntilIdle();
        ASSERT_GE(journal.size(), 2);
        EXPECT_EQ(journal.mid(0, 2), QStringList({"auth show", "auth show"}));
    });
    // The backend publishing its client's first state (signed out) brings the same window forward once more.
    EXPECT_EQ(journal.filter("auth show").size(), journal.size());
    // Three shows but one window: the delegate reuses the window it made.
    EXPECT_EQ(authWindowsMade, 1);
    EXPECT_TRUE(log.contains(QStringLiteral("hotkey active (§)")));
    EXPECT_TRUE(delegate->hotkeyManager() && delegate->hotkeyManager()->isStarted());
    EXPECT_FALSE(delegate->isPollingPermissions());
    EXPECT_FALSE(delegate->statusBarController()->needsAccessibility());
    EXPECT_EQ(delegate->statusBarController()->isEnabled(), true);
    // Launching subscribes exactly once each to the totals and the vocabulary.
    EXPECT_EQ(convex->active(QStringLiteral("stats:totals")).size(), 1u);
    EXPECT_EQ(convex->active(QStringLiteral("vocab:get")).size(), 1u);
    EXPECT_EQ(overlaysMade, 0); // the overlay is made on first use only

    // The vocabulary follows the server until edited.
    convex->pushResult(QStringLiteral("vocab:get"), QJsonArray{"Quillsong", "Convex"});
    scheduler.runUntilIdle();
    // The server's entries are joined with newlines into the vocabulary text.
    EXPECT_EQ(delegate->vocabulary().text(), QStringLiteral("Quillsong\nConvex"));
}

TEST_F(AppDelegateTest, SignOutShowsTheWindowAtOnceAndAgainWhenSignedOut) {
    ready();
    delegate->statusBarController()->signOutClicked();
    scheduler.runUntilIdle();
    // The first show comes at once, while still authenticated (hence the note); the second follows
    // when the client reports signed out. The same single window serves both.
    EXPECT_EQ(journal, QStringList({"auth show (signed in)", "auth show"}));
    EXPECT_FALSE(backendObject->isAuthenticated());
    EXPECT_EQ(authWindowsMade, 1);
}

TEST_F(AppDelegateTest, AnotherStartBringsTheSignInWindowForwardOnlyWhileSignedOut) {
    launch();
    journal.clear();
    delegate->anotherStartHandedOver();
    // Signed out, the hand-over shows the sign-in window synchronously, before any drain.
    EXPECT_EQ(journal, QStringList{"auth show"});

    signIn();
    journal.clear();
    delegate->anotherStartHandedOver();
    scheduler.runUntilIdle();
    // Signed in, a hand-over shows nothing, even after draining posted tasks.
    EXPECT_TRUE(journal.isEmpty()) << journal.join(", ").toStdString();
    EXPECT_EQ(authWindowsMade, 1);
}

// Without a system tray (the offscreen platform has none) the menu has no icon to be opened from: a start
// handed over while signed in opens that same menu at the pointer; signed out, the sign-in window comes
// forward instead.
TEST_F(AppDelegateTest, AnotherStartWithoutATrayOpensTheMenuAtThePointerOnceSignedIn) {
    launch();
    StatusBarController* bar = delegate->statusBarController();
    ASSERT_FALSE(bar->isInTray());
    // The menu must open at this exact pointer position; the check below compares its top-left
    // corner with it.
    QCursor::setPos(QPoint(240, 160));
    journal.clear();
    delegate->anotherStartHandedOver();
    // Signed out, the menu stays closed and only the sign-in window is shown.
    EXPECT_EQ(journal, QStringList{"auth show"});
    EXPECT_FALSE(bar->menu()->isVisible());

    signIn();
    journal.clear();
    delegate->anotherStartHandedOver();
    EXPECT_TRUE(journal.isEmpty()) << journal.join(", ").toStdString();
    EXPECT_TRUE(bar->menu()->isVisible());
    EXPECT_EQ(bar->menu()->pos(), QPoint(240, 160));
    // The menu of the tray, with its commands.
    menuItem(bar, QStringLiteral("Quit Quillsong"))->trigger();
    // The tray menu's quit command reaches the shell's terminate once.
    EXPECT_EQ(shell.terminations, 1);
}

TEST_F(AppDelegateTest, ToggleEnabledSavesNotifiesOnceAndRetitlesTheMenu) {
    launch();
    QSignalSpy notified(&SettingsNotifications::instance(), &SettingsNotifications::quillsongSettingsChanged);
    StatusBarController* bar = delegate->statusBarController();
    ASSERT_TRUE(menuItem(bar, QStringLiteral("Disable Quillsong")));
    // One click writes the config file, logs the new value, emits the settings-changed signal
    // exactly once and swaps the menu's Disable title for Enable.
    bar->toggleEnabledClicked();
    EXPECT_EQ(notified.count(), 1);
    EXPECT_FALSE(delegate->settingsModel().enabled());
    EXPECT_FALSE(bar->isEnabled());
    EXPECT_TRUE(menuItem(bar, QStringLiteral("Enable Quillsong")));
    EXPECT_TRUE(readFile(home.configFile()).contains("\"enabled\" : false"));
    EXPECT_TRUE(log.lines().contains(QStringLiteral("enabled = false")));

    // A change made in the Settings window reaches the menu as well.
    delegate->settingsModel().setEnabled(true);
    // A change made on the settings model is pushed to the bar and its title without going through
    // the menu.
    EXPECT_TRUE(bar->isEnabled());
    EXPECT_TRUE(menuItem(bar, QStringLiteral("Disable Quillsong")));
}

TEST_F(AppDelegateTest, StatisticsReachTheModelAndTheMenuIncludingNone) {
    launch();
    QJsonObject stats;
    // Thirteen fields, all set to 3.0, so any field read back must equal 3.
    for (const char* key : {"speedMultiplier", "wordsTyped", "rewrites", "timeSavedSec", "wordsCaptured",
                            "talkSec", "dictations", "spokenWpm", "outputWpm", "avgWordsPerDictation",
                            "avgTimeSavedSec", "optimizationRate", "wordsTrimmed"})
        stats.insert(QLatin1String(key), 3.0);
    convex->pushResult(QStringLiteral("stats:totals"), stats);
    scheduler.runUntilIdle();
    ASSERT_TRUE(delegate->statistics().stats().has_value());
    EXPECT_EQ(delegate->statistics().stats()->dictations, 3.0);
    auto* multiplier = delegate->statusBarController()->menu()->findChild<QAction*>("multiplierMenuItem");
    ASSERT_TRUE(multiplier);
    EXPECT_TRUE(multiplier->isVisible());

    // An error on the totals subscription clears the stored statistics and hides the multiplier
    // item, rather than keeping the last numbers shown.
    convex->pushError(QStringLiteral("stats:totals"),
                      ConvexError{ConvexError::Kind::Server, QStringLiteral("gone")});
    scheduler.runUntilIdle();
    EXPECT_FALSE(delegate->statistics().stats().has_value());
    EXPECT_FALSE(multiplier->isVisible());
}

TEST_F(AppDelegateTest, BuyCreditsOpensTheCheckoutPageOnlyWhenSignedIn) {
    launch();
    delegate->statusBarController()->buyCoinsClicked();
    scheduler.runUntilIdle();
    // Signed out, the command neither calls checkout:start nor opens any URL.
    EXPECT_TRUE(workspace.opened.isEmpty());
    EXPECT_TRUE(convex->callsTo(QStringLiteral("checkout:start")).empty());

    signIn();
    convex->setAutoResult(QStringLiteral("checkout:start"),
                          QJsonValue(QStringLiteral("https://pay.example.com/c/1")));
    delegate->statusBarController()->buyCoinsClicked();
    scheduler.runUntilIdle();
    // Signed in, the URL returned by checkout:start is opened once, unchanged.
    EXPECT_EQ(workspace.opened, QList<QUrl>{QUrl(QStringLiteral("https://pay.example.com/c/1"))});
}

// ---- permissions and the § key -------------------------------------------------------------------------

TEST_F(AppDelegateTest, AccessibilityGrantedWhileRunningStartsTheTapWithinOnePoll) {
    // Both permissions missing: no tap is made until accessibility is trusted, and the denied
    // microphone is only logged and flagged in the menu.
    accessibility.trusted = false;
    microphone.current = MicrophoneAuthorization::Status::Denied;
    launch();
    StatusBarController* bar = delegate->statusBarController();
    EXPECT_TRUE(bar->needsAccessibility());
    EXPECT_TRUE(bar->menu()->findChild<QAction*>("accessibilityMenuItem")->isVisible());
    EXPECT_TRUE(delegate->isPollingPermissions());
    EXPECT_FALSE(delegate->hotkeyManager());
    EXPECT_EQ(taps.state().created, 0);

    // Two polls, at 1.5 s and 3 s, pass while still untrusted, and neither creates a hotkey
    // manager.
    scheduler.advance(3s);
    EXPECT_FALSE(delegate->hotkeyManager());

    // The menu's command during the poll: prompt and settings page again, no second timer.
    const size_t timers = scheduler.pendingTimers();
    bar->grantAccessibilityClicked();
    EXPECT_EQ(scheduler.pendingTimers(), timers);
    EXPECT_EQ(accessibility.prompts(), 1);
    EXPECT_EQ(systemSettings.opened, QList{SystemSettings::PrivacyPage::Accessibility});

    accessibility.trusted = true;
    // One more poll after the grant is enough to create and start the tap.
    scheduler.advance(1500ms);
    ASSERT_TRUE(delegate->hotkeyManager());
    EXPECT_TRUE(delegate->hotkeyManager()->isStarted());
    EXPECT_FALSE(bar->needsAccessibility());
    EXPECT_FALSE(bar->menu()->findChild<QAction*>("accessibilityMenuItem")->isVisible());
    EXPECT_FALSE(delegate->isPollingPermissions());
    EXPECT_TRUE(log.contains(QStringLiteral("hotkey active (§)")));
    EXPECT_TRUE(log.lines().contains(QStringLiteral("microphone status: denied")));
    EXPECT_TRUE(bar->needsMicrophone());
    // After 10 s more, no further tap and no new timer appear: polling stopped once the tap was
    // running.
    const size_t left = scheduler.pendingTimers();
    scheduler.advance(10s);
    EXPECT_EQ(taps.state().created, 1);
    EXPECT_EQ(scheduler.pendingTimers(), left);
}

TEST_F(AppDelegateTest, ATapTheSystemRefusesIsRetriedUntilOneRuns) {
    // A plain refusal is treated like missing accessibility: the menu asks for it and polling
    // begins.
    taps.state().refuseStart = true;
    launch();
    EXPECT_TRUE(delegate->isPollingPermissions());
    EXPECT_TRUE(delegate->statusBarController()->needsAccessibility());
    scheduler.advance(3s);
    // One tap at launch plus one at each poll, at 1.5 s and 3 s, makes 3, none of them alive.
    EXPECT_EQ(taps.state().created, 3);
    EXPECT_EQ(taps.state().alive, 0);
    taps.state().refuseStart = false;
    scheduler.advance(1500ms);
    EXPECT_EQ(taps.state().alive, 1);
    EXPECT_FALSE(delegate->isPollingPermissions());
}

// A refusal that carries a reason and false as its second field is shown as that reason,
// capitalised after the app name in the state item, and the accessibility item stays hidden.
TEST_F(AppDelegateTest, AKeyNoPermissionCanMendIsToldAsItIsInTheMenuAndTheLogFile) {
    const QString reason = QStringLiteral("the keyboard layout has no § key");
    taps.state().refuseStart = true;
    taps.state().refusal = {reason, false};
    launch();
    StatusBarController* bar = delegate->statusBarController();
    EXPECT_FALSE(bar->needsAccessibility());
    EXPECT_FALSE(bar->menu()->findChild<QAction*>("accessibilityMenuItem")->isVisible());
    EXPECT_EQ(bar->hotkeyUnavailable(), reason);
    EXPECT_EQ(bar->menu()->findChild<QAction*>("stateMenuItem")->text(),
              QStringLiteral("Quillsong — The keyboard layout has no § key"));

    // Tried again every 1.5 s, as for a permission; the reason is written once.
    scheduler.advance(4500ms);
    // One tap at launch and one at each of three polls in 4.5 s makes 4; the reason is still
    // written to the log file only once.
    EXPECT_EQ(taps.state().created, 4);
    // Waits for queued log appends to land, so the file read next holds every line written so far.
    Log::waitForPendingAppends();
    EXPECT_EQ(QString::fromUtf8(readFile(home.logFile())).count("hotkey unavailable: " + reason), 1);

    // A § key added to the layout is taken up within one poll, and the log file says so too.
    taps.state().refuseStart = false;
    scheduler.advance(1500ms);
    ASSERT_TRUE(delegate->hotkeyManager());
    EXPECT_TRUE(bar->hotkeyUnavailable().isEmpty());
    EXPECT_EQ(bar->menu()->findChild<QAction*>("stateMenuItem")->text(), QStringLiteral("Quillsong — Idle"));
    EXPECT_FALSE(delegate->isPollingPermissions());
    Log::waitForPendingAppends();
    EXPECT_TRUE(readFile(home.logFile()).contains("hotkey active (§)"));

    // A layout switched while it runs takes § away and gives it back.
    tap().onAvailabilityChange(reason);
    scheduler.runUntilIdle();
    EXPECT_EQ(bar->hotkeyUnavailable(), reason);
    EXPECT_FALSE(bar->needsAccessibility());
    tap().onAvailabilityChange({});
    scheduler.runUntilIdle();
    EXPECT_EQ(bar->menu()->findChild<QAction*>("stateMenuItem")->text(), QStringLiteral("Quillsong — Idle"));
    Log::waitForPendingAppends();
    const QString file = QString::fromUtf8(readFile(home.logFile()));
    // The file must contain the pause line and end with the resumed line, so the resume is the
    // last thing logged after the layout comes back.
    EXPECT_TRUE(file.contains("hotkey paused: " + reason + "\n") && file.endsWith("hotkey resumed (§)\n"))
        << file.toStdString();
}

// needsAfter is the menu's microphone flag after the command. relaunch says whether the command
// resets the permission, relaunches with the launch arguments and quits.
struct MicCase {
    const char* name;
    MicrophoneAuthorization::Status status;
    std::optional<bool> answer; // for an undetermined status
    bool needsAfter;
    bool relaunch;
};

void PrintTo(const MicCase& c, std::ostream* os) {
    *os << c.name;
}

class MicrophoneCommandTest : public AppDelegateTest, public ::testing::WithParamInterface<MicCase> {};

// Status and answer are set after launch, so only the menu command sees them.
TEST_P(MicrophoneCommandTest, TheMenuCommand) {
    const MicCase& c = GetParam();
    launch();
    microphone.current = c.status;
    microphone.answerAtOnce = c.answer;
    delegate->statusBarController()->grantMicrophoneClicked();
    scheduler.runUntilIdle();
    EXPECT_EQ(delegate->statusBarController()->needsMicrophone(), c.needsAfter);
    if (c.relaunch) {
        EXPECT_EQ(shell.relaunches, QList<QStringList>{QStringList{"--from-test"}});
        EXPECT_EQ(shell.terminations, 1);
        EXPECT_TRUE(log.lines().contains(QStringLiteral("resetting microphone permission and relaunching")));
    } else {
        EXPECT_TRUE(shell.relaunches.isEmpty());
        EXPECT_EQ(shell.terminations, 0);
    }
    // Only when the system is asked (an undetermined status) is the app activated once and the
    // answer logged.
    if (c.answer) {
        EXPECT_EQ(shell.activations, 1);
        EXPECT_TRUE(log.lines().contains(QStringLiteral("microphone request result: ") +
                                         (*c.answer ? "granted" : "denied")));
    }
}

// Authorized does nothing. Undetermined asks, and the answer decides the flag. Denied and
// restricted both take the reset-and-relaunch path and leave the flag clear.
INSTANTIATE_TEST_SUITE_P(
    Table, MicrophoneCommandTest,
    ::testing::Values(
        MicCase{"authorized", MicrophoneAuthorization::Status::Authorized, std::nullopt, false, false},
        MicCase{"undetermined_granted", MicrophoneAuthorization::Status::NotDetermined, true, false, false},
        MicCase{"undetermined_denied", MicrophoneAuthorization::Status::NotDetermined, false, true, false},
        MicCase{"denied", MicrophoneAuthorization::Status::Denied, std::nullopt, false, true},
        MicCase{"restricted", MicrophoneAuthorization::Status::Restricted, std::nullopt, false, true}),
    [](const ::testing::TestParamInfo<MicCase>& info) { return std::string(info.param.name); });

// Even when the relaunch fails, the app terminates. Both happen synchronously within the click,
// with no drain before the checks.
TEST_F(AppDelegateTest, AFailedRelaunchStillQuits) {
    launch();
    shell.relaunchSucceeds = false;
    microphone.current = MicrophoneAuthorization::Status::Denied;
    delegate->statusBarController()->grantMicrophoneClicked();
    EXPECT_EQ(shell.relaunches.size(), 1);
    EXPECT_EQ(shell.terminations, 1);
}

TEST_F(AppDelegateTest, TheProviderMapsTheMicrophoneStatus) {
    launch();
    auto& provider = delegate->statusBarController()->microphoneStatusProvider;
    microphone.current = MicrophoneAuthorization::Status::Authorized;
    EXPECT_EQ(provider(), MicrophonePermission::authorized);
    microphone.current = MicrophoneAuthorization::Status::NotDetermined;
    EXPECT_EQ(provider(), MicrophonePermission::undetermined);
    microphone.current = MicrophoneAuthorization::Status::Denied;
    EXPECT_EQ(provider(), MicrophonePermission::denied);
    microphone.current = MicrophoneAuthorization::Status::Restricted;
    // Restricted is reported as denied; the provider has no separate value for it.
    EXPECT_EQ(provider(), MicrophonePermission::denied);
}

// ---- the dictation session ------------------------------------------------------------------------------

TEST_F(AppDelegateTest, AQuickTapSendsTheBufferedChunksFromZeroThenTheEndThenSubscribes) {
    // All three chunks are recorded before the start answers. Once the id comes they are sent from
    // seq 0 in order, followed by end, and only then is the result subscribed to.
    ready();
    press();
    EXPECT_EQ(menuState(), AppState::recording);
    EXPECT_EQ(overlay().phase(), OverlayPhase::recording);
    EXPECT_TRUE(log.contains(QStringLiteral("recording (compress / ⌥C → server)")));
    speak(3);
    release();
    EXPECT_EQ(menuState(), AppState::transcribing);
    EXPECT_EQ(overlay().phase(), OverlayPhase::finalizing);
    EXPECT_TRUE(log.lines().contains(QStringLiteral("recorded (compress) 0.77s → server")));
    // Until the id arrives nothing but the start has gone out, and the state is awaitingId because
    // the key is already up.
    EXPECT_EQ(sessionCalls(), QStringList{"dictation:start"});
    EXPECT_EQ(delegate->dictationState(), DictationState::awaitingId);

    answerStart("d1");
    EXPECT_EQ(sessionCalls(),
              QStringList({"dictation:start", "dictation:pushChunk d1 0", "dictation:pushChunk d1 1",
                           "dictation:pushChunk d1 2", "dictation:end d1"}));
    EXPECT_EQ(subscriptionsTo("d1"), 1);
    // The chunks are the recording, in order, as base64 with padding.
    QByteArray sent;
    for (const auto& call : convex->callsTo(QStringLiteral("dictation:pushChunk")))
        sent += QByteArray::fromBase64(call.args["b64"].toString().toLatin1(),
                                       QByteArray::AbortOnBase64DecodingErrors);
    ASSERT_EQ(sent.size(), qsizetype(file.samples.size() * 2));
    EXPECT_EQ(std::memcmp(sent.constData(), file.samples.data(), std::size_t(sent.size())), 0);
    EXPECT_EQ(cuesPlayed(), QStringList({"cue-start", "cue-processing"}));
}

TEST_F(AppDelegateTest, LiveChunksContinueTheCountAndEachSessionStartsAtZero) {
    ready();
    press();
    // Two chunks buffered before the id, then two more sent live after it: the live ones continue
    // at seq 2 and 3 rather than restarting.
    speak(2);
    answerStart("d1");
    speak(2);
    release();
    EXPECT_EQ(sessionCalls(),
              QStringList({"dictation:start", "dictation:pushChunk d1 0", "dictation:pushChunk d1 1",
                           "dictation:pushChunk d1 2", "dictation:pushChunk d1 3", "dictation:end d1"}));
    // The first session finishes here, so the next press begins a new session, whose numbering
    // restarts at 0.
    status(record("done", "hello there"));
    press();
    answerStart("d2");
    speak(1);
    EXPECT_TRUE(sessionCalls().contains("dictation:pushChunk d2 0"));
    EXPECT_FALSE(sessionCalls().contains("dictation:pushChunk d2 1"));
}

TEST_F(AppDelegateTest, AChunkOfTheLastHoldNeverReachesTheNextOne) {
    ready();
    streaming("d1");
    // § comes up and goes down again before the main thread gets to either, and the audio thread hands over
    // one more buffer of the first hold meanwhile: its chunk is queued behind the new press.
    tap().keyUp();
    tap().keyDown();
    audio.deliver(std::vector<float>(AudioRecorder::inputBufferFrames, 0.5f));
    scheduler.runUntilIdle();
    answerStart("d2");
    // The first hold's late buffer must not be sent under d2; d2's own first chunk is still seq 0.
    EXPECT_FALSE(sessionCalls().join(" ").contains("pushChunk d2"));
    speak(1);
    EXPECT_TRUE(sessionCalls().contains("dictation:pushChunk d2 0"));
    EXPECT_FALSE(sessionCalls().contains("dictation:pushChunk d2 1"));
}

TEST_F(AppDelegateTest, ASecondPressWhileAwaitingTheResultLeavesTheOldSessionBehind) {
    ready();
    awaitingResult("d1");
    status(record("rewriting", "old words"));
    EXPECT_EQ(overlay().phase(), OverlayPhase::compressing);
    journal.clear();
    press();
    // The panel is hidden and shown again for the new hold, while d1 is discarded and
    // unsubscribed.
    EXPECT_EQ(journal.mid(0, 2), QStringList({"overlay hide", "overlay show"}));
    EXPECT_TRUE(sessionCalls().contains("dictation:discard d1"));
    EXPECT_EQ(subscriptionsTo("d1"), 0);
    EXPECT_EQ(overlay().phase(), OverlayPhase::recording);
    // The old timeout comes and goes without a word.
    scheduler.advance(31s);
    EXPECT_EQ(overlay().phase(), OverlayPhase::recording);
    EXPECT_EQ(menuState(), AppState::recording);
}

TEST_F(AppDelegateTest, ALateIdOfAnOlderSessionIsDiscarded) {
    ready();
    press();
    speak();
    release();
    // The first start is still unanswered here. Its eventual answer, "old", is discarded with no
    // chunk and no subscription, and the next answer becomes the live session.
    press(); // the first session's start has not answered yet
    answerStart("old");
    EXPECT_TRUE(sessionCalls().contains("dictation:discard old"));
    EXPECT_EQ(subscriptionsTo("old"), 0);
    EXPECT_FALSE(sessionCalls().join(" ").contains("pushChunk old"));
    answerStart("new");
    EXPECT_EQ(subscriptionsTo("new"), 1);
}

// raw and final go into the record. pasted is the text expected on the clipboard and in the recent
// list. rewritten is the alternative the overlay offers, absent when the final adds nothing beyond
// the raw text.
struct DoneCase {
    const char* name;
    QString raw;
    std::optional<QString> final;
    QString pasted;
    std::optional<QString> rewritten;
};

void PrintTo(const DoneCase& c, std::ostream* os) {
    *os << c.name;
}

class DoneTest : public AppDelegateTest, public ::testing::WithParamInterface<DoneCase> {};

TEST_P(DoneTest, PastesTheRightTextAndShowsTheResult) {
    const DoneCase& c = GetParam();
    ready();
    awaitingResult();
    status(record("done", c.raw, c.final));
    // value(1) is the second clipboard operation, the setText; QList::value returns an empty
    // string when there are fewer, so the test fails instead of reading out of range.
    EXPECT_EQ(pasteboard.operations.value(1), "setText " + c.pasted);
    // The paste chord is sent after a delay; 50 ms of virtual time is enough for it.
    scheduler.advance(50ms);
    EXPECT_EQ(keys.events, QStringList{"paste"});
    EXPECT_EQ(overlay().phase(), OverlayPhase::result);
    EXPECT_EQ(overlay().rawText(), c.raw.trimmed());
    EXPECT_EQ(overlay().cavemanText(), c.rewritten);
    EXPECT_EQ(overlay().selection(), c.rewritten ? OverlayVariant::caveman : OverlayVariant::raw);
    // Compared after NFC so that the canonically equal row passes whichever of the two forms the
    // overlay holds.
    EXPECT_EQ(overlay().selectedText().normalized(QString::NormalizationForm_C),
              c.pasted.normalized(QString::NormalizationForm_C));
    EXPECT_EQ(menuState(), AppState::idle);
    ASSERT_EQ(delegate->recentDictations().count(), 1);
    EXPECT_EQ(delegate->recentDictations().items()[0].text, c.pasted);
    // A finished session is discarded on the server and its subscription dropped.
    EXPECT_TRUE(sessionCalls().contains("dictation:discard d1"));
    EXPECT_EQ(subscriptionsTo("d1"), 0);
    EXPECT_EQ(cuesPlayed().last(), QStringLiteral("cue-done"));
    EXPECT_TRUE(journal.contains("overlay autoHide 10"));
}

// A final that is missing, empty, only whitespace (U+2028 and U+0085 count as such), equal after
// trimming or canonically equal to the raw text offers no rewrite and selects raw. Only the last
// row differs from raw, so its trimmed final is pasted and selected as the caveman variant. In the
// canonical row the final's decomposed form is what gets pasted.
INSTANTIATE_TEST_SUITE_P(
    Table, DoneTest,
    ::testing::Values(DoneCase{"no_final", "  hello world \n", std::nullopt, "hello world", std::nullopt},
                      DoneCase{"empty_final", "hello world", QString(), "hello world", std::nullopt},
                      DoneCase{"blank_final", "hello world", QStringLiteral(" \t\u2028\u0085"), "hello world",
                               std::nullopt},
                      DoneCase{"equal_after_trim", "hello world", QStringLiteral("\nhello world  "),
                               "hello world", std::nullopt},
                      DoneCase{"canonically_equal", QStringLiteral("caf\u00e9"), QStringLiteral("cafe\u0301"),
                               QStringLiteral("cafe\u0301"), std::nullopt},
                      DoneCase{"different", "um so hello world", QStringLiteral(" Hello world. "),
                               "Hello world.", QStringLiteral("Hello world.")}),
    [](const ::testing::TestParamInfo<DoneCase>& info) { return std::string(info.param.name); });

TEST_F(AppDelegateTest, NothingToPasteShowsNoSpeechDetected) {
    ready();
    awaitingResult();
    // Raw and final are both blank after trimming, so nothing is pasted and the short "no speech"
    // notice replaces the result.
    status(record("done", " \n", QStringLiteral("  ")));
    EXPECT_EQ(overlay().phase(), OverlayPhase::empty);
    EXPECT_EQ(overlay().emptyMessage(), QStringLiteral("No speech detected"));
    EXPECT_TRUE(journal.contains("overlay autoHide 2"));
    EXPECT_TRUE(pasteboard.operations.isEmpty());
    EXPECT_FALSE(cuesPlayed().contains("cue-done"));
    EXPECT_EQ(delegate->recentDictations().count(), 0);
    EXPECT_TRUE(sessionCalls().contains("dictation:discard d1"));
    EXPECT_EQ(menuState(), AppState::idle);
    Log::waitForPendingAppends();
    // The log counts characters after trimming: both texts reduce to 0.
    EXPECT_TRUE(readFile(home.logFile()).contains("⌥C done (server): raw 0 → final 0 chars"));
}

TEST_F(AppDelegateTest, OnlyTheFirstTerminalStatusCountsAndUnknownOnesAreIgnored) {
    ready();
    awaitingResult();
    // A status name must match exactly: "DONE" is ignored just like the non-terminal
    // "transcribing", and the overlay stays finalizing.
    status(record("transcribing", "x"));
    status(record("DONE", "x"));
    EXPECT_EQ(overlay().phase(), OverlayPhase::finalizing);
    // Once § is up, a live update no longer fills the live text.
    status(record("live", "", std::nullopt, std::nullopt, "too late"));
    EXPECT_EQ(overlay().liveText(), QString());
    // The subscription ends with the first "done"; deliver the rest straight to the session's handler.
    status(record("done", "first"));
    EXPECT_EQ(delegate->recentDictations().count(), 1);
    EXPECT_EQ(subscriptionsTo("d1"), 0);
}

TEST_F(AppDelegateTest, LiveTextFinalizingAndRewritingMoveTheOverlay) {
    ready();
    streaming();
    status(record("live", "", std::nullopt, std::nullopt, "hello th"));
    EXPECT_EQ(overlay().liveText(), QStringLiteral("hello th"));
    status(record("finalizing"));
    EXPECT_EQ(overlay().phase(), OverlayPhase::finalizing);
    // After finalizing, further live text is ignored; the earlier "hello th" stays.
    status(record("live", "", std::nullopt, std::nullopt, "ignored"));
    EXPECT_EQ(overlay().liveText(), QStringLiteral("hello th"));
    status(record("rewriting", "hello there"));
    EXPECT_EQ(overlay().phase(), OverlayPhase::compressing);
    EXPECT_EQ(overlay().rawText(), QStringLiteral("hello there"));
    // "done" while § is still held: the release that follows only stops the recorder.
    status(record("done", "hello there", QStringLiteral("Hello there.")));
    EXPECT_EQ(menuState(), AppState::idle);
    const QStringList calls = sessionCalls();
    const int cuesBefore = int(cues.plays.size());
    journal.clear();
    // A release after done only stops the recorder: no cue, no backend call, no overlay entry, and
    // no timeout fires later.
    release();
    EXPECT_FALSE(audio.isRunning());
    EXPECT_EQ(menuState(), AppState::idle);
    EXPECT_EQ(int(cues.plays.size()), cuesBefore);
    EXPECT_EQ(sessionCalls(), calls);
    EXPECT_TRUE(journal.isEmpty());
    EXPECT_EQ(overlay().phase(), OverlayPhase::result);
    scheduler.advance(31s);
    EXPECT_FALSE(log.contains("Timed out"));
}

TEST_F(AppDelegateTest, TheSpeedLineIsLocaleIndependent) {
    for (const char* locale : {"C", "de_DE"}) {
        SCOPED_TRACE(locale);
        QLocale::setDefault(QLocale(QLatin1String(locale)));
        // Both Qt's default locale and the C library's are switched; under de_DE a locale-aware
        // format would write 2,0 and 15,00.
        std::setlocale(LC_ALL, locale == std::string("C") ? "C" : "de_DE.UTF-8");
        // Drops the previous iteration's delegate so ready() launches afresh under the new locale.
        delegate.reset();
        ready();
        press();
        speakSeconds(15);
        answerStart("d1");
        release();
        status(record("done",
                      QStringLiteral("one two three four five six seven eight nine ten eleven twelve "
                                     "thirteen fourteen fifteen sixteen seventeen eighteen nineteen twenty "
                                     "a b c d e f")));
        // 26 words over 15 s of audio give 2.0×, written with a dot in both locales.
        EXPECT_EQ(overlay().effectivenessLine(), QStringLiteral("2.0× faster than typing"));
        EXPECT_TRUE(log.lines().contains(QStringLiteral("recorded (compress) 15.00s → server")));
    }
    // Restores the C locale for the tests that follow.
    QLocale::setDefault(QLocale::c());
    std::setlocale(LC_ALL, "C");
}

TEST_F(AppDelegateTest, AResultWhileTheKeyIsHeldUsesTheLengthRecordedSoFar) {
    const QString words = QStringLiteral("one two three four five six seven eight nine ten eleven twelve "
                                         "thirteen fourteen fifteen sixteen seventeen eighteen nineteen "
                                         "twenty a b c d e f");
    ready();
    press();
    speakSeconds(15);
    answerStart("d1");
    release();
    status(record("done", words));
    EXPECT_EQ(overlay().effectivenessLine(), QStringLiteral("2.0× faster than typing"));

    // 3 s of a second hold, and the result comes before § is up: 26 words in 3 s, not in the 15 s before.
    press();
    speakSeconds(3);
    answerStart("d2");
    status(record("done", words, QStringLiteral("Second.")));
    // The same 26 words in a fifth of the time: 2.0 × 5 = 10.0.
    EXPECT_EQ(overlay().effectivenessLine(), QStringLiteral("10.0× faster than typing"));
    release();
    QList<double> lengths;
    for (const RecentDictation& item : delegate->recentDictations().items())
        lengths.append(item.durationSec);
    std::sort(lengths.begin(), lengths.end());
    // Each recent item keeps its own length, 3 s and 15 s; the list is sorted first because its
    // order isn't what this test checks.
    EXPECT_EQ(lengths, QList<double>({3.0, 15.0}));
}

TEST_F(AppDelegateTest, NoSpeedLineWithoutWords) {
    ready();
    awaitingResult();
    // The raw text is only a newline, so there are no spoken words to time and no speed line, yet
    // the final text is still selected and pasted.
    status(record("done", QStringLiteral("\n"), QStringLiteral("Done.")));
    EXPECT_EQ(overlay().effectivenessLine(), std::nullopt);
    EXPECT_EQ(overlay().selectedText(), QStringLiteral("Done."));
}

struct ErrorCase {
    const char* name;
    std::optional<QString> message;
    QString shown;
};

void PrintTo(const ErrorCase& c, std::ostream* os) {
    *os << c.name;
}

class ErrorTest : public AppDelegateTest, public ::testing::WithParamInterface<ErrorCase> {};

// An error record moves the overlay to the empty phase with a 4 s auto-hide, ends the session and
// writes the shown text to the log.
TEST_P(ErrorTest, ShowsTheMessageOrTheFallback) {
    const ErrorCase& c = GetParam();
    ready();
    awaitingResult();
    status(record("error", "", std::nullopt, c.message));
    EXPECT_EQ(overlay().emptyMessage(), c.shown);
    EXPECT_EQ(overlay().phase(), OverlayPhase::empty);
    EXPECT_TRUE(journal.contains("overlay autoHide 4"));
    EXPECT_EQ(menuState(), AppState::idle);
    EXPECT_TRUE(sessionCalls().contains("dictation:discard d1"));
    EXPECT_TRUE(log.lines().contains(QStringLiteral("⌥C error (server): ") + c.shown));
    // A done after the error pastes nothing.
    status(record("done", "late"));
    EXPECT_TRUE(pasteboard.operations.isEmpty());
}

// Only a missing or empty message falls back; a single space is shown as given.
INSTANTIATE_TEST_SUITE_P(
    Table, ErrorTest,
    ::testing::Values(ErrorCase{"none", std::nullopt, "Transcription failed. Try again."},
                      ErrorCase{"empty", QString(), "Transcription failed. Try again."},
                      ErrorCase{"space", QStringLiteral(" "), QStringLiteral(" ")},
                      ErrorCase{"text", QStringLiteral("Audio too short"),
                                QStringLiteral("Audio too short")}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

TEST_F(AppDelegateTest, NoResultWithinThirtySecondsTimesOut) {
    ready();
    awaitingResult();
    // At 29.999 s the menu still shows transcribing; 1 ms more reaches the 30 s limit.
    scheduler.advance(29'999ms);
    EXPECT_EQ(menuState(), AppState::transcribing);
    scheduler.advance(1ms);
    EXPECT_EQ(overlay().emptyMessage(), QStringLiteral("Timed out waiting for the server."));
    EXPECT_EQ(menuState(), AppState::idle);
    EXPECT_TRUE(sessionCalls().contains("dictation:discard d1"));
    // A result after the timeout changes nothing.
    status(record("done", "late"));
    EXPECT_TRUE(pasteboard.operations.isEmpty());
}

TEST_F(AppDelegateTest, ARefusalExplainsItselfAndTheRestOfTheHoldIsDropped) {
    ready();
    // A balance of 0 is known to be below 1, so the refusal blames the credits.
    setBalance(0);
    press();
    speak();
    refuseStart();
    EXPECT_EQ(overlay().emptyMessage(),
              QStringLiteral("You're out of credits. Buy more from the Quillsong menu."));
    EXPECT_TRUE(journal.contains("overlay autoHide 3"));
    EXPECT_EQ(menuState(), AppState::idle);
    // The session has ended while § is still held. The remaining audio is recorded but sent
    // nowhere, and the release only returns the state to idle.
    EXPECT_EQ(delegate->dictationState(), DictationState::endedEarly);
    speak(2);
    release();
    EXPECT_EQ(menuState(), AppState::idle);
    EXPECT_EQ(delegate->dictationState(), DictationState::idle);
    EXPECT_EQ(sessionCalls(), QStringList{"dictation:start"});

    // With credits, the refusal is a connection problem; one that comes after a release ends the wait.
    setBalance(5);
    press();
    speak();
    release();
    // A refusal arriving after the release ends the wait at once, so the 30 s timeout never fires.
    refuseStart();
    EXPECT_EQ(overlay().emptyMessage(), QStringLiteral("Couldn't reach the server. Check your connection."));
    EXPECT_EQ(menuState(), AppState::idle);
    scheduler.advance(31s);
    EXPECT_FALSE(log.contains("Timed out"));
}

struct RefusalCase {
    const char* name;
    std::optional<double> balance; // none: not known yet (offline, as refusals mostly are)
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class RefusalTest : public AppDelegateTest, public ::testing::WithParamInterface<RefusalCase> {};

// Only a balance known to be below 1 blames the credits.
TEST_P(RefusalTest, IsAConnectionProblemUnlessTheBalanceIsKnownToBeBelowOne) {
    ready();
    // Exactly 1 is not below 1, so it too is put down to the connection.
    if (GetParam().balance)
        setBalance(*GetParam().balance);
    press();
    refuseStart();
    EXPECT_EQ(overlay().emptyMessage(), QStringLiteral("Couldn't reach the server. Check your connection."));
    EXPECT_TRUE(journal.contains("overlay autoHide 3"));
}

INSTANTIATE_TEST_SUITE_P(Table, RefusalTest,
                         ::testing::Values(RefusalCase{"unknown", std::nullopt},
                                           RefusalCase{"exactly_one", 1}),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(AppDelegateTest, AnAnswerAfterTheSessionEndedWithoutANewPressIsDropped) {
    ready();
    press();
    // A release with no audio ends the session before any id. The id that comes later is
    // discarded, and the no-audio notice stays.
    release(); // no audio: the session ends here
    EXPECT_EQ(overlay().emptyMessage(),
              QStringLiteral("No audio captured — check your input device, or hold § while speaking."));
    EXPECT_TRUE(journal.contains("overlay autoHide 4"));
    answerStart("d1");
    EXPECT_TRUE(sessionCalls().contains("dictation:discard d1"));
    EXPECT_EQ(subscriptionsTo("d1"), 0);
    EXPECT_EQ(overlay().emptyMessage(),
              QStringLiteral("No audio captured — check your input device, or hold § while speaking."));
}

// With the overlay and cues off, the overlay model still moves through its phases, but the panel
// is never shown, no cue plays, and the result is pasted as usual.
TEST_F(AppDelegateTest, OverlayAndCuesSwitchedOff) {
    ready();
    delegate->settingsModel().setOverlayEnabled(false);
    delegate->settingsModel().setSoundCues(false);
    awaitingResult();
    EXPECT_FALSE(journal.contains("overlay show"));
    EXPECT_EQ(overlay().phase(), OverlayPhase::finalizing);
    status(record("done", "hello"));
    EXPECT_EQ(overlay().phase(), OverlayPhase::result);
    EXPECT_TRUE(cues.plays.isEmpty());
    EXPECT_EQ(pasteboard.operations.value(1), QStringLiteral("setText hello"));
    EXPECT_EQ(menuState(), AppState::idle);
}

TEST_F(AppDelegateTest, SignedOutWhileHoldingTheKey) {
    launch();
    journal.clear();
    // Signed out, the press shows the sign-in window instead of recording, makes no backend call
    // and leaves the menu idle.
    press();
    EXPECT_FALSE(audio.isRunning());
    EXPECT_EQ(menuState(), AppState::idle);
    EXPECT_TRUE(journal.contains("auth show"));
    EXPECT_TRUE(sessionCalls().isEmpty());
    release();
    Log::waitForPendingAppends();
    const QByteArray logged = readFile(home.logFile());
    EXPECT_TRUE(logged.contains("⌥C blocked: not signed in"));
    EXPECT_TRUE(logged.contains("⌥C no audio captured (0 frames)"));
    // The release logs the block and the empty recording, and adds no second overlay show.
    EXPECT_EQ(journal.filter("overlay show").size(), 1); // only the press showed it; nothing later
}

// Disabled, both the press and the release are logged as ignored. The sign-in window is not
// closed, the shell's activation policy is untouched and the recorder never starts.
TEST_F(AppDelegateTest, DisabledIgnoresTheKeyEntirely) {
    ready();
    delegate->settingsModel().setEnabled(false);
    const int policyChanges = shell.policyChanges;
    press();
    release();
    EXPECT_EQ(log.lines().filter("hotkey ignored: Quillsong is disabled").size(), 2);
    EXPECT_FALSE(journal.contains("auth close"));
    EXPECT_EQ(shell.policyChanges, policyChanges);
    EXPECT_EQ(audio.starts, 0);
}

TEST_F(AppDelegateTest, TurningDictationOffWhileTheKeyIsHeldStillEndsTheRecording) {
    ready();
    streaming();
    delegate->toggleEnabled();
    speak();
    release();
    EXPECT_FALSE(audio.isRunning());
    EXPECT_FALSE(log.contains("hotkey ignored"));
    EXPECT_TRUE(log.lines().contains(
        QStringLiteral("Quillsong is disabled; the release still ends the recording (streaming)")));
    EXPECT_EQ(menuState(), AppState::transcribing);
    EXPECT_EQ(delegate->dictationState(), DictationState::awaitingResult);
    // Two chunks: one from streaming() and one spoken after the toggle, because the recording
    // keeps flowing until the release.
    EXPECT_EQ(sessionCalls(), QStringList({"dictation:start", "dictation:pushChunk d1 0",
                                           "dictation:pushChunk d1 1", "dictation:end d1"}));
    scheduler.advance(30s);
    EXPECT_EQ(overlay().emptyMessage(), QStringLiteral("Timed out waiting for the server."));
    // A press while off stays ignored.
    press();
    // starts stays at 1, from the first hold.
    EXPECT_EQ(audio.starts, 1);
    EXPECT_TRUE(log.contains("hotkey ignored: Quillsong is disabled"));

    // A hold whose session already ended (refused) has its recording stopped all the same.
    release();
    // On again for one hold whose start is refused; switching off before the release must still
    // stop the recorder and reach idle.
    delegate->toggleEnabled();
    press();
    refuseStart();
    delegate->toggleEnabled();
    release();
    EXPECT_FALSE(audio.isRunning());
    EXPECT_EQ(delegate->dictationState(), DictationState::idle);
    EXPECT_EQ(menuState(), AppState::idle);

    // So does a hold whose server start is still pending; the session ends once its id comes.
    delegate->toggleEnabled();
    press();
    speak();
    ASSERT_EQ(delegate->dictationState(), DictationState::starting);
    delegate->toggleEnabled();
    release();
    EXPECT_FALSE(audio.isRunning());
    EXPECT_TRUE(log.lines().contains(
        QStringLiteral("Quillsong is disabled; the release still ends the recording (starting)")));
    // The recording has ended but the session has no id yet; when d3 arrives, its end is sent at
    // once, as the last call.
    EXPECT_EQ(delegate->dictationState(), DictationState::awaitingId);
    answerStart("d3");
    EXPECT_EQ(sessionCalls().last(), QStringLiteral("dictation:end d3"));
}

TEST_F(AppDelegateTest, ARefusedRecordingFileMovesToAPrivateFolderForTheRun) {
    QTemporaryDir runtime;
    ScopedEnvironment environment;
    environment.set("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    QStringList opened;
    // Wraps the parts' opener: it records every path, refuses the shared file under /tmp as if
    // another user owned it, and passes every other path through.
    adjustEnvironment = [&opened](AppEnvironment& env) {
        env.openAudioFile = [&opened, open = env.openAudioFile](const QString& path,
                                                                const AudioFormat& format) {
            opened.append(path);
            if (path == QLatin1String("/tmp/quillsong-last.wav"))
                throw AudioFileError("/tmp/quillsong-last.wav: owned by another user");
            return open(path, format);
        };
    };
    ready();

    const QString privatePath = runtime.path() + QStringLiteral("/quillsong/quillsong-last.wav");
    awaitingResult();
    // The shared file is tried first, then the private one under XDG_RUNTIME_DIR, in a folder the
    // delegate creates.
    EXPECT_EQ(opened, QStringList({"/tmp/quillsong-last.wav", privatePath}));
    EXPECT_EQ(delegate->recordingFile(), QUrl::fromLocalFile(privatePath));
    EXPECT_EQ(log.lines().filter("recording file refused").size(), 1);
    EXPECT_FALSE(log.contains("compress start failed"));
    status(record("done", "hello"));
    EXPECT_EQ(delegate->recentDictations().count(), 1);

    // The next hold goes straight to the private file: no second refusal, no second line.
    awaitingResult("d2");
    // The third open, for the second hold, goes straight to the private path.
    EXPECT_EQ(opened.size(), 3);
    EXPECT_EQ(opened.last(), privatePath);
    EXPECT_EQ(log.lines().filter("recording file refused").size(), 1);
}

// With no folder left for the recording every hold fails alike: the log says once which folders and why.
TEST_F(AppDelegateTest, WithNoPlaceForTheRecordingTheLogSaysOnceWhereAndWhy) {
    QTemporaryDir runtime;
    ScopedEnvironment environment;
    environment.set("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    const QString privateFolder = runtime.path() + QStringLiteral("/quillsong");
    // A plain file where the private folder would go makes that folder impossible to use, which
    // the log reports as "it is not a folder".
    writeFile(privateFolder, "a file where the folder goes");
    adjustEnvironment = [](AppEnvironment& env) {
        env.openAudioFile = [open = env.openAudioFile](const QString& path, const AudioFormat& format) {
            if (path == QLatin1String("/tmp/quillsong-last.wav"))
                throw AudioFileError("/tmp/quillsong-last.wav: owned by another user");
            return open(path, format);
        };
    };
    ready();

    for (int hold = 0; hold < 2; ++hold) {
        press();
        // The press fails before any recording: the menu stays idle and the overlay points to the
        // log.
        EXPECT_EQ(menuState(), AppState::idle);
        EXPECT_EQ(overlay().emptyMessage(),
                  QStringLiteral("Couldn't start recording — Quillsong's log says why."));
        release();
    }
    // Each hold logs its own start failure, while the explanation of both places appears once.
    EXPECT_EQ(
        log.lines().filter("compress start failed: /tmp/quillsong-last.wav: owned by another user").size(),
        2);
    EXPECT_EQ(log.lines().filter("no place for the recording").size(), 1);
    EXPECT_TRUE(
        log.contains("no place for the recording: /tmp/quillsong-last.wav: owned by another user, and "
                     "the private folder " +
                     privateFolder + ": it is not a folder"))
        << log.lines().join('\n').toStdString();
}

TEST_F(AppDelegateTest, PressClosesTheSignInWindowAfterTheStart) {
    ready();
    press();
    // The overlay is hidden and shown for the new hold first; the sign-in window is closed only
    // after that.
    EXPECT_EQ(journal, QStringList({"overlay hide", "overlay show", "auth close"}));
}

TEST_F(AppDelegateTest, MicrophoneUndeterminedAtThePress) {
    ready();
    awaitingResult();
    status(record("done", "kept"));
    microphone.current = MicrophoneAuthorization::Status::NotDetermined;
    microphone.answerAtOnce.reset(); // the question stays open
    journal.clear();
    const int cuesBefore = int(cues.plays.size());
    // The press asks for the microphone but starts nothing: no cue plays, and the overlay keeps
    // the previous result.
    press();
    EXPECT_EQ(microphone.requests, 1);
    EXPECT_TRUE(delegate->statusBarController()->needsMicrophone());
    EXPECT_EQ(overlay().phase(), OverlayPhase::result);
    EXPECT_EQ(int(cues.plays.size()), cuesBefore);
    release();
    EXPECT_EQ(overlay().emptyMessage(), QStringLiteral("Microphone access needed — grant it to dictate."));
    EXPECT_TRUE(journal.contains("overlay autoHide 4"));
    // The release shows the microphone notice and asks a second time.
    EXPECT_EQ(microphone.requests, 2);
    EXPECT_EQ(menuState(), AppState::idle);
}

// The failed start is said in the overlay, and the release does not turn it into a microphone problem.
TEST_F(AppDelegateTest, ARecorderThatCannotStartSaysSoAndEndsTheSession) {
    ready();
    // The recorder's start throws; the press logs the error to both the capture and the file, and
    // ends the session at once.
    audio.startError = AudioInputError("device busy");
    press();
    EXPECT_TRUE(log.lines().contains(QStringLiteral("compress start failed: device busy")));
    Log::waitForPendingAppends();
    EXPECT_TRUE(readFile(home.logFile()).contains("compress start failed: device busy"));
    EXPECT_EQ(menuState(), AppState::idle);
    EXPECT_EQ(overlay().phase(), OverlayPhase::empty);
    EXPECT_EQ(overlay().emptyMessage(),
              QStringLiteral("Couldn't start recording — Quillsong's log says why."));
    EXPECT_TRUE(journal.contains("overlay autoHide 4"));
    // The start was already sent; when its id arrives, it is discarded because the session has
    // ended.
    answerStart("d1");
    EXPECT_TRUE(sessionCalls().contains("dictation:discard d1"));
    release();
    EXPECT_EQ(overlay().emptyMessage(),
              QStringLiteral("Couldn't start recording — Quillsong's log says why."));
    // The release keeps the start-failure notice and logs no "no audio captured" line over it.
    EXPECT_FALSE(log.contains("no audio captured"));
}

TEST_F(AppDelegateTest, SwitchingTheVariantRetypesOnlyAfterThePasteAndItsRestore) {
    ready();
    awaitingResult();
    status(record("done", "hello wrld", QStringLiteral("hello world")));
    // Switched at once, before the paste chord.
    overlay().selectVariant(OverlayVariant::raw);
    EXPECT_TRUE(keys.events.isEmpty());
    // The paste chord is sent by 60 ms. The clipboard is then read, and only after that read and
    // the restore does the retype run.
    scheduler.advance(60ms);
    pasteboard.fetchText();
    EXPECT_EQ(keys.events, QStringList{"paste"});
    scheduler.advance(200ms);
    // The retype edits the pasted text in place. "hello world" and "hello wrld" share the prefix
    // "hello w", so the 4 characters "orld" are deleted and "rld" is typed.
    EXPECT_EQ(keys.events, QStringList({"paste", "delete", "delete", "delete", "delete", "type rld"}));
    // Closing forgets the pasted text: a later switch types nothing against it.
    overlay().close();
    EXPECT_EQ(overlay().phase(), OverlayPhase::hidden);
}

// Quitting right after a dictation, before the clipboard's restore, leaves the user's copy on the clipboard;
// a retype still waiting for the restore never types.
TEST_F(AppDelegateTest, QuittingBeforeTheRestorePutsTheUsersCopyBack) {
    // The user's own clipboard contents, set before launch, which the dictation's paste
    // temporarily replaces.
    const Pasteboard::Contents usersCopy{Pasteboard::Item{{"text/plain", "user's copy"}}};
    pasteboard.contents = usersCopy;
    ready();
    awaitingResult();
    status(record("done", "hello wrld", QStringLiteral("hello world")));
    overlay().selectVariant(OverlayVariant::raw);
    scheduler.advance(60ms);
    EXPECT_EQ(keys.events, QStringList{"paste"});
    // Terminating puts the user's copy back at once, before the restore's own time.
    delegate->applicationWillTerminate();
    EXPECT_EQ(pasteboard.contents, usersCopy);
    scheduler.advance(3s);
    EXPECT_EQ(pasteboard.contents, usersCopy);
    // The retype that was waiting for the restore never types, even 3 s later.
    EXPECT_EQ(keys.events, QStringList{"paste"});
}

TEST_F(AppDelegateTest, ClosingTheOverlayDropsARetypeStillWaitingForThePaste) {
    ready();
    awaitingResult();
    status(record("done", "hello wrld", QStringLiteral("hello world")));
    overlay().selectVariant(OverlayVariant::raw);
    overlay().close();
    scheduler.advance(3s);
    // Closing right after switching cancels the retype; only the paste chord is ever sent.
    EXPECT_EQ(keys.events, QStringList{"paste"});
}

} // namespace
