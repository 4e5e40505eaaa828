#include "Quillsong/engine/AppDelegate.h"

#include "Platform/AccessibilityTrust.h"
#include "Platform/AppShell.h"
#include "Platform/MicrophoneAuthorization.h"
#include "Platform/Observe.h"
#include "Platform/SystemLog.h"
#include "Platform/SystemSettings.h"
#include "Platform/Workspace.h"
#include "Quillsong/engine/AppPaths.h"
#include "Quillsong/engine/Log.h"
#include "Quillsong/engine/PermissionsModel.h"
#include "Quillsong/interface/Effectiveness.h"
#include "Quillsong/interface/QmlViews.h"
#include "Quillsong/interface/RecentDictationsWindowController.h"
#include "Quillsong/interface/SettingsWindowController.h"
#include "Quillsong/interface/StatsWindowController.h"
#include "Quillsong/interface/StatusBarController.h"
#include "Quillsong/interface/WindowController.h"

#include <QGuiApplication>
#include <QTextBoundaryFinder>
#include <chrono>
#include <exception>

using namespace std::chrono_literals;

namespace {

const QString recordingPath = QStringLiteral("/tmp/quillsong-last.wav");

constexpr Scheduler::Duration accessibilityPollInterval = 1500ms;
constexpr Scheduler::Duration serverTimeout = 30s;
constexpr double refusalHideSeconds = 3;
constexpr double errorHideSeconds = 4;
constexpr double emptyHideSeconds = 2;
constexpr double resultHideSeconds = 10;
// Words a minute a typist manages; the speed line compares speaking with it.
constexpr double typingWordsPerMinute = 52;

const QString outOfCreditsText = QStringLiteral("You're out of credits. Buy more from the Quillsong menu.");
const QString unreachableText = QStringLiteral("Couldn't reach the server. Check your connection.");
const QString noAudioText =
    QStringLiteral("No audio captured — check your input device, or hold § while speaking.");
const QString micNeededText = QStringLiteral("Microphone access needed — grant it to dictate.");
const QString recordingFailedText = QStringLiteral("Couldn't start recording — Quillsong's log says why.");
const QString timedOutText = QStringLiteral("Timed out waiting for the server.");
const QString failedText = QStringLiteral("Transcription failed. Try again.");
const QString noSpeechText = QStringLiteral("No speech detected");

// User-perceived characters (extended grapheme clusters).
qsizetype characterCount(const QString& text) {
    qsizetype count = 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (finder.toNextBoundary() != -1) {
        if (finder.position() > start)
            ++count;
        start = finder.position();
    }
    return count;
}

bool canonicallyEqual(const QString& a, const QString& b) {
    return a == b || a.normalized(QString::NormalizationForm_D) == b.normalized(QString::NormalizationForm_D);
}

} // namespace

AppDelegate::AppDelegate(AppEnvironment environment, QObject* parent)
    : QObject(parent), env_(std::move(environment)),
      recorder(env_.audioInput, env_.makeConverter, env_.openAudioFile),
      soundCues(env_.cuePlayer, env_.cueDirectories),
      textInserter(env_.pasteboard, env_.keys, env_.scheduler), swapInserter(env_.keys),
      settings(env_.loginItems),
      vocabModel(env_.scheduler,
                 [backend = env_.backend](const QStringList& words) { backend().setVocabulary(words); }),
      recentStore(env_.scheduler), recordingURL(QUrl::fromLocalFile(recordingPath)) {
    // Every window of the program shows the application's icon in its title bar, the overlay and the
    // sign-in window too.
    QGuiApplication::setWindowIcon(QmlViews::applicationIcon());
}

AppDelegate::~AppDelegate() {
    // The recorder outlives the fields after it; make sure no chunk is handed over while they go.
    chunkGate_->store(0);
    recorder.onChunk = nullptr;
    compress.subscription.reset();
    authCancellables.clear();
    if (permissionPollTimer != Scheduler::NoTimer)
        env_.scheduler.cancel(permissionPollTimer);
}

// ---- launch ---------------------------------------------------------------------------------------------

void AppDelegate::applicationDidFinishLaunching() {
    const QPointer<AppDelegate> weak(this);
    auto bar = std::make_unique<StatusBarController>(env_.shell, env_.trayAppearance);
    auto call = [weak](void (AppDelegate::*command)()) {
        return [weak, command] {
            if (weak)
                (weak.data()->*command)();
        };
    };
    bar->onGrantAccessibility = call(&AppDelegate::requestAccessibility);
    bar->onGrantMicrophone = call(&AppDelegate::requestMicrophoneClick);
    bar->onOpenPreferences = call(&AppDelegate::openPreferences);
    bar->onOpenStatistics = call(&AppDelegate::openStatistics);
    bar->onOpenRecent = call(&AppDelegate::openRecent);
    bar->onToggleEnabled = call(&AppDelegate::toggleEnabled);
    bar->onBuyCoins = call(&AppDelegate::buyCoins);
    bar->microphoneStatusProvider = [weak] {
        return weak ? weak->microphoneStatus() : MicrophonePermission::undetermined;
    };
    bar->setEnabled(settings.enabled());
    statusBar = std::move(bar);
    // The menu follows the setting wherever it is changed (the Settings window too), so it is never stale.
    connect(&settings, &SettingsModel::enabledChanged, this, [this] {
        if (statusBar && statusBar->isEnabled() != settings.enabled())
            statusBar->setEnabled(settings.enabled());
    });

    const std::shared_ptr<std::atomic<qint64>> gate = chunkGate_;
    Scheduler& scheduler = env_.scheduler;
    recorder.onChunk = [weak, gate, &scheduler](QByteArray chunk) {
        const qint64 generation = gate->load(std::memory_order_relaxed);
        if (generation == 0)
            return;
        // A release and the next press can both be queued before this chunk: it must not join the new hold.
        scheduler.post([weak, generation, chunk = std::move(chunk)] {
            if (weak && weak->compressGeneration == generation)
                weak->streamCompressChunk(chunk);
        });
    };
    overlayModel.onVariantChange = [weak](const QString& text) {
        if (weak)
            weak->retypeSelection(text);
    };
    overlayModel.onClose = [weak] {
        if (weak)
            weak->hideAndResetOverlay();
    };

    bootHotkey();
    backend().start();
    env_.permissions().startPolling();

    authWindow = env_.makeAuthWindow();
    if (authWindow)
        authWindow->show();
    statusBar->onSignOut = call(&AppDelegate::signOut);

    Backend& shared = backend();
    authConnections.append(observe(&shared, &Backend::isAuthenticated, &Backend::isAuthenticatedChanged, this,
                                   [weak, &scheduler](bool signedIn) {
                                       if (signedIn)
                                           return;
                                       scheduler.post([weak] {
                                           if (weak && weak->authWindow)
                                               weak->authWindow->show();
                                       });
                                   }));
    authConnections.append(observe(&shared, &Backend::balanceCoins, &Backend::balanceCoinsChanged, this,
                                   [weak](std::optional<qint64> coins) {
                                       if (weak && weak->statusBar)
                                           weak->statusBar->setCredits(coins);
                                   }));
    authCancellables.push_back(shared.subscribeStats([weak](const std::optional<Backend::StatsDTO>& stats) {
        if (!weak)
            return;
        weak->statsModel.setStats(stats);
        if (weak->statusBar)
            weak->statusBar->setStats(stats);
    }));
    authCancellables.push_back(shared.subscribeVocabulary([weak](const QStringList& words) {
        if (weak)
            weak->vocabModel.applyServerWords(words);
    }));
}

// ---- menu commands --------------------------------------------------------------------------------------

void AppDelegate::toggleEnabled() {
    const bool enabled = !settings.enabled();
    settings.setEnabled(enabled);
    if (statusBar)
        statusBar->setEnabled(enabled);
    SystemLog::write(QStringLiteral("enabled = ") +
                     (enabled ? QStringLiteral("true") : QStringLiteral("false")));
}

void AppDelegate::buyCoins() {
    env_.scheduler.post([weak = QPointer<AppDelegate>(this)] {
        [](QPointer<AppDelegate> self) -> QCoro::Task<> {
            if (!self)
                co_return;
            const std::optional<QUrl> url = co_await self->backend().buyCoinsURL();
            if (url && self)
                self->env_.workspace.openUrl(*url);
        }(weak);
    });
}

void AppDelegate::signOut() {
    env_.scheduler.post([weak = QPointer<AppDelegate>(this)] {
        if (!weak)
            return;
        weak->backend().signOut();
        if (weak->authWindow)
            weak->authWindow->show();
    });
}

// ---- window commands ------------------------------------------------------------------------------------

void AppDelegate::openPreferences() {
    if (!settingsWindow)
        settingsWindow = std::make_unique<SettingsWindowController>(
            settings, vocabModel, backend(), WindowController::Parts{env_.scheduler, env_.shell});
    settingsWindow->bringForward();
}

void AppDelegate::openStatistics() {
    if (!statsWindow)
        statsWindow = std::make_unique<StatsWindowController>(
            statsModel, WindowController::Parts{env_.scheduler, env_.shell});
    statsWindow->bringForward();
}

void AppDelegate::openRecent() {
    if (!recentWindow)
        recentWindow = std::make_unique<RecentDictationsWindowController>(recentStore, env_.pasteboard,
                                                                          env_.scheduler, env_.shell);
    recentWindow->show();
}

// ---- permissions and the § key --------------------------------------------------------------------------

MicrophonePermission AppDelegate::microphoneStatus() const {
    return Permissions::microphonePermission(env_.microphone.status());
}

void AppDelegate::bootHotkey() {
    // One tap at a time: a second one could not take the § key while the first holds it.
    if (hotkey && hotkey->isStarted())
        return;
    if (!env_.accessibility.isTrusted(false)) {
        if (statusBar)
            statusBar->setNeedsAccessibility(true);
        startPermissionPolling();
        return;
    }
    auto manager = std::make_unique<HotkeyManager>(
        env_.makeKeyTap, env_.scheduler,
        [weak = QPointer<AppDelegate>(this)](HotkeyBinding binding, HotkeyEvent event) {
            if (weak)
                weak->handleHotkey(binding, event);
        });
    // A layout switched at run time can take § away and give it back; the menu and the log file follow.
    manager->onAvailabilityChange = [weak = QPointer<AppDelegate>(this)](const QString& reason) {
        Log::line(reason.isEmpty() ? QStringLiteral("hotkey resumed (§)")
                                   : QStringLiteral("hotkey paused: ") + reason);
        if (weak && weak->statusBar)
            weak->statusBar->setHotkeyUnavailable(reason);
    };
    if (manager->start()) {
        hotkey = std::move(manager);
        if (statusBar)
            statusBar->setHotkeyStatus(false, {});
        // After a refusal the log file said why; it says too that the key works now.
        if (std::exchange(hotkeyRefusal, {}).isEmpty())
            SystemLog::write(QStringLiteral("hotkey active (§)"));
        else
            Log::line(QStringLiteral("hotkey active (§)"));
        reflectMicrophoneStatus();
    } else {
        // Only a missing permission is shown as one: a layout without § is not mended by any grant.
        const KeyTap::Refusal& refusal = manager->refusal();
        // The poll tries again every 1.5 s; each reason is logged once, where the user reads the log.
        if (refusal.reason != hotkeyRefusal && !refusal.reason.isEmpty())
            Log::line(QStringLiteral("hotkey unavailable: ") + refusal.reason);
        hotkeyRefusal = refusal.reason;
        if (statusBar)
            statusBar->setHotkeyStatus(refusal.permission, refusal.permission ? QString() : refusal.reason);
        startPermissionPolling();
    }
}

void AppDelegate::startPermissionPolling() {
    if (permissionPollTimer != Scheduler::NoTimer)
        return;
    permissionPollTimer =
        env_.scheduler.every(accessibilityPollInterval, [weak = QPointer<AppDelegate>(this)] {
            if (!weak || !weak->env_.accessibility.isTrusted(false))
                return;
            weak->env_.scheduler.cancel(weak->permissionPollTimer);
            weak->permissionPollTimer = Scheduler::NoTimer;
            weak->bootHotkey();
        });
}

void AppDelegate::requestAccessibility() {
    env_.accessibility.isTrusted(true);
    env_.systemSettings.openPrivacyPage(SystemSettings::PrivacyPage::Accessibility);
    startPermissionPolling();
}

void AppDelegate::reflectMicrophoneStatus() {
    const MicrophonePermission status = microphoneStatus();
    SystemLog::write(QStringLiteral("microphone status: ") + Permissions::name(status));
    setNeedsMicrophone(status != MicrophonePermission::authorized);
}

void AppDelegate::requestMicrophoneClick() {
    const MicrophonePermission status = microphoneStatus();
    SystemLog::write(QStringLiteral("microphone click, current status: ") + Permissions::name(status));
    if (status == MicrophonePermission::authorized) {
        setNeedsMicrophone(false);
    } else if (status == MicrophonePermission::denied) {
        resetMicrophonePermissionAndRestart();
    } else {
        env_.shell.activate();
        Permissions::requestMicrophone(
            env_.microphone, env_.scheduler, [weak = QPointer<AppDelegate>(this)](bool granted) {
                SystemLog::write(QStringLiteral("microphone request result: ") +
                                 (granted ? QStringLiteral("granted") : QStringLiteral("denied")));
                if (weak)
                    weak->setNeedsMicrophone(!granted);
            });
    }
}

void AppDelegate::anotherStartHandedOver() {
    if (authWindow && !backend().isAuthenticated())
        authWindow->show();
    else if (statusBar && !statusBar->isInTray())
        statusBar->popUpMenuAtPointer();
}

void AppDelegate::applicationWillTerminate() {
    textInserter.finishNow();
}

void AppDelegate::resetMicrophonePermissionAndRestart() {
    SystemLog::write(QStringLiteral("resetting microphone permission and relaunching"));
    // The desktop keeps no per-program microphone decision to reset; the new start asks afresh.
    // Our own executable with an argument list: no shell, so no path is ever read as a command. A failed
    // start is only logged by the shell; the program quits all the same.
    env_.shell.relaunch(env_.launchArguments);
    terminating_ = true;
    env_.shell.terminate();
}

// ---- the dictation session ------------------------------------------------------------------------------

namespace {

// § is down and the recorder runs, whether or not the server side of the session still lives.
bool holdsRecording(DictationState state) {
    return state == DictationState::starting || state == DictationState::streaming ||
           state == DictationState::endedEarly;
}

// The session lives on the server side: chunks are taken, answers and statuses apply.
bool serverLive(DictationState state) {
    return state != DictationState::idle && state != DictationState::endedEarly;
}

} // namespace

QString dictationStateName(DictationState state) {
    switch (state) {
    case DictationState::idle:
        return QStringLiteral("idle");
    case DictationState::starting:
        return QStringLiteral("starting");
    case DictationState::streaming:
        return QStringLiteral("streaming");
    case DictationState::endedEarly:
        return QStringLiteral("endedEarly");
    case DictationState::awaitingId:
        return QStringLiteral("awaitingId");
    case DictationState::awaitingResult:
        return QStringLiteral("awaitingResult");
    }
    return QString::number(int(state));
}

DictationState AppDelegate::dictationState() const {
    const bool recording = recorder.isRecording();
    if (!compress.serverActive)
        return recording ? DictationState::endedEarly : DictationState::idle;
    if (recording)
        return compress.dictationId ? DictationState::streaming : DictationState::starting;
    return compress.dictationId ? DictationState::awaitingResult : DictationState::awaitingId;
}

void AppDelegate::handleHotkey(HotkeyBinding binding, HotkeyEvent event) {
    if (!settings.enabled()) {
        // Switching dictation off mid-hold must not leave the microphone open: the release still ends the
        // recording its press began. Anything else is ignored.
        const DictationState state = dictationState();
        if (event == HotkeyEvent::released && binding == HotkeyBinding::compressPrompt &&
            holdsRecording(state)) {
            SystemLog::write(QStringLiteral("Quillsong is disabled; the release still ends the recording (") +
                             dictationStateName(state) + QLatin1Char(')'));
            stopCompressRecording();
            return;
        }
        SystemLog::write(QStringLiteral("hotkey ignored: Quillsong is disabled"));
        return;
    }
    if (event == HotkeyEvent::pressed) {
        env_.scheduler.post([weak = QPointer<AppDelegate>(this)] {
            if (weak && weak->authWindow)
                weak->authWindow->close();
        });
        if (binding == HotkeyBinding::compressPrompt)
            startCompressRecording();
    } else if (binding == HotkeyBinding::compressPrompt) {
        stopCompressRecording();
    }
}

void AppDelegate::startCompressRecording() {
    if (microphoneStatus() != MicrophonePermission::authorized) {
        setNeedsMicrophone(true);
        requestMicrophoneClick();
        return;
    }
    playCue(SoundCues::Cue::start);
    cancelCompressPipeline();
    const qint64 generation = ++compressGeneration;
    compress = CompressSession{};
    setCompressServerActive(true);
    setMenuState(AppState::recording);
    overlayModel.beginRecording();
    if (settings.overlayEnabled())
        overlay().show();
    const bool rewrite = settings.promptOptimization();
    const std::optional<QString> language = backendCode(settings.language());
    const std::uint64_t pressTime = hotkey ? hotkey->pressTime() : 0;
    env_.scheduler.post([weak = QPointer<AppDelegate>(this), generation, rewrite, language, pressTime] {
        runServerStart(weak, generation, rewrite, language, pressTime);
    });
    try {
        startRecorder();
        SystemLog::write(QStringLiteral("recording (compress / ⌥C → server)"));
    } catch (const std::exception& error) {
        // In the log file too: the overlay sends the user there for the reason.
        Log::line(QStringLiteral("compress start failed: ") + QString::fromUtf8(error.what()));
        // Said on screen: otherwise every hold ends in silence, and the release would blame the microphone.
        compress.recorderFailed = true;
        setCompressServerActive(false);
        resetSwapInserter();
        showCompressMessage(recordingFailedText, errorHideSeconds);
    }
}

void AppDelegate::startRecorder() {
    try {
        recorder.start(recordingURL);
    } catch (const AudioFileError& error) {
        // Anyone can leave a file at the shared temporary path (another account, an earlier user): the
        // dictation goes on in a folder only this user reaches, for the rest of the run.
        QString why;
        const QString folder = AppPaths::privateDir(&why);
        if (folder.isEmpty()) {
            if (!noRecordingPlaceLogged_) {
                Log::line(QStringLiteral("no place for the recording: ") + QString::fromUtf8(error.what()) +
                          QStringLiteral(", and the private folder ") + why);
                noRecordingPlaceLogged_ = true;
            }
            throw;
        }
        const QUrl fallback = QUrl::fromLocalFile(folder + QStringLiteral("/quillsong-last.wav"));
        if (fallback == recordingURL)
            throw;
        SystemLog::write(QStringLiteral("recording file refused (") + QString::fromUtf8(error.what()) +
                         QStringLiteral("), recording to ") + fallback.toLocalFile() +
                         QStringLiteral(" instead"));
        recordingURL = fallback;
        recorder.start(recordingURL);
    }
}

void AppDelegate::cancelCompressPipeline() {
    ++compressGeneration;
    // The rest of the old record (its buffer, a pending end) goes when the start replaces it.
    endServerDictation();
    hideAndResetOverlay();
}

QCoro::Task<> AppDelegate::runServerStart(QPointer<AppDelegate> self, qint64 generation, bool rewrite,
                                          std::optional<QString> language, std::uint64_t pressTime) {
    if (!self)
        co_return;
    if (!self->backend().isAuthenticated()) {
        if (generation != self->compressGeneration)
            co_return;
        Log::line(QStringLiteral("⌥C blocked: not signed in"));
        self->recorder.stop();
        self->abandonCompress();
        // The user's own press asks for it, even over a full-screen window.
        if (self->authWindow)
            self->authWindow->showAnswering(pressTime);
        co_return;
    }
    const std::optional<QString> id = co_await self->backend().startDictation(rewrite, language);
    if (self)
        self->serverStartAnswered(generation, id);
}

void AppDelegate::serverStartAnswered(qint64 generation, const std::optional<QString>& id) {
    // An answer for a session that is over on this side (a newer press, or an ending without one: the
    // recorder failed, § came up without audio, the timeout reported) is not applied; its record goes.
    if (generation != compressGeneration || !serverLive(dictationState())) {
        if (id)
            backend().discardDictation(*id);
        return;
    }
    if (id) {
        // One uninterrupted step: buffered chunks take the lowest numbers, live chunks continue the count.
        compress.dictationId = *id;
        for (const QByteArray& chunk : std::as_const(compress.chunkBuffer))
            backend().pushChunk(*id, compress.seq++, QString::fromLatin1(chunk.toBase64()));
        compress.chunkBuffer.clear();
        if (compress.endPending) {
            compress.endPending = false;
            backend().endDictation(*id);
        }
        subscribeCompress(*id, generation);
        return;
    }
    // Refused. After a release with audio this also ends the wait: the pending timeout finds the session
    // over.
    setCompressServerActive(false);
    const std::optional<qint64> balance = backend().balanceCoins();
    showCompressMessage(balance && *balance < 1 ? outOfCreditsText : unreachableText, refusalHideSeconds);
}

void AppDelegate::streamCompressChunk(const QByteArray& chunk) {
    switch (dictationState()) {
    case DictationState::starting:
    case DictationState::awaitingId:
        compress.chunkBuffer.append(chunk);
        return;
    case DictationState::streaming:
    case DictationState::awaitingResult: {
        // Sent from here, not from a further posted block: the push is already its own task, and one more
        // turn would let the end that a release posts overtake the last chunks.
        const qint64 seq = compress.seq++;
        backend().pushChunk(*compress.dictationId, seq, QString::fromLatin1(chunk.toBase64()));
        return;
    }
    case DictationState::idle:
    case DictationState::endedEarly:
        return;
    }
}

void AppDelegate::stopCompressRecording() {
    const qint64 generation = compressGeneration;
    const DictationState state = dictationState();
    const std::optional<AudioRecorder::Result> result = recorder.stop();
    if (state == DictationState::endedEarly) {
        // The session ended while § was held (refused, or a result already came): only the recording stops.
        return;
    }
    if (result && result->durationSeconds > 0) {
        SystemLog::write(QStringLiteral("recorded (compress) ") +
                         QString::number(result->durationSeconds, 'f', 2) + QStringLiteral("s → server"));
        compress.duration = result->durationSeconds;
        playCue(SoundCues::Cue::processing);
        setMenuState(AppState::transcribing);
        if (overlayModel.phase() == OverlayPhase::recording)
            overlayModel.setPhase(OverlayPhase::finalizing);
        if (compress.dictationId) {
            env_.scheduler.post([weak = QPointer<AppDelegate>(this), id = *compress.dictationId] {
                if (weak)
                    weak->backend().endDictation(id);
            });
        } else {
            compress.endPending = true;
        }
        env_.scheduler.after(serverTimeout, [weak = QPointer<AppDelegate>(this), generation] {
            if (weak)
                weak->compressTimedOut(generation);
        });
        return;
    }

    endServerDictation();
    if (compress.recorderFailed)
        return; // the press has said why already
    if (microphoneStatus() == MicrophonePermission::authorized) {
        Log::line(
            QStringLiteral("⌥C no audio captured (0 frames) — mic authorized; check input device or hold "
                           "⌥C while speaking"));
        overlayModel.setEmptyMessage(noAudioText);
        overlayModel.setPhase(OverlayPhase::empty);
    } else {
        Log::line(QStringLiteral("⌥C no audio captured — microphone not authorized; prompting"));
        overlayModel.setEmptyMessage(micNeededText);
        overlayModel.setPhase(OverlayPhase::empty);
        setNeedsMicrophone(true);
        requestMicrophoneClick();
        if (terminating_)
            return;
    }
    overlay().scheduleAutoHide(errorHideSeconds);
    setMenuState(AppState::idle);
}

void AppDelegate::compressTimedOut(qint64 generation) {
    // A refusal after the release ended the session already; so did a handled terminal status.
    if (generation != compressGeneration || compress.finished || !serverLive(dictationState()))
        return;
    finishCompressError(timedOutText);
}

void AppDelegate::subscribeCompress(const QString& id, qint64 generation) {
    compress.subscription.reset();
    compress.subscription =
        backend().subscribeDictation(id, [weak = QPointer<AppDelegate>(this), id,
                                          generation](const std::optional<Backend::DictationDTO>& value) {
            if (weak && generation == weak->compressGeneration && value)
                weak->applyDictation(*value, id);
        });
}

void AppDelegate::applyDictation(const Backend::DictationDTO& dictation, const QString& id) {
    const QString& status = dictation.status;
    if (status == QLatin1String("live")) {
        if (overlayModel.phase() == OverlayPhase::recording)
            overlayModel.setLiveText(dictation.liveText);
    } else if (status == QLatin1String("finalizing")) {
        if (overlayModel.phase() == OverlayPhase::recording)
            overlayModel.setPhase(OverlayPhase::finalizing);
    } else if (status == QLatin1String("rewriting")) {
        if (overlayModel.phase() != OverlayPhase::compressing) {
            overlayModel.setRawText(dictation.rawText);
            overlayModel.setPhase(OverlayPhase::compressing);
        }
    } else if (status == QLatin1String("done")) {
        if (!compress.finished) {
            compress.finished = true;
            finishCompressServer(dictation.rawText, dictation.finalText.value_or(dictation.rawText), id);
        }
    } else if (status == QLatin1String("error")) {
        if (!compress.finished) {
            compress.finished = true;
            finishCompressError(dictation.errorMsg);
        }
    }
}

void AppDelegate::finishCompressServer(const QString& raw, const QString& final, const QString& id) {
    compress.subscription.reset();
    setCompressServerActive(false);
    discardLater(id);
    compress.dictationId.reset();
    // QString::trimmed drops exactly the Unicode separators, tab, LF to CR and NEL.
    const QString rawText = raw.trimmed();
    const QString finalText = final.trimmed();
    const QString text = finalText.isEmpty() ? rawText : finalText;
    Log::line(QStringLiteral("⌥C done (server): raw ") + QString::number(characterCount(rawText)) +
              QStringLiteral(" → final ") + QString::number(characterCount(text)) + QStringLiteral(" chars"));
    if (text.isEmpty()) {
        showCompressMessage(noSpeechText, emptyHideSeconds);
        return;
    }
    resetSwapInserter();
    // A switch of the variant retypes only in the window the paste went to, known once its chord is out: a
    // paste queued behind another may land in another window than the one focused now.
    textInserter.insert(text, [weak = QPointer<AppDelegate>(this), epoch = swapEpoch_, text](quint64 window) {
        if (weak && weak->swapEpoch_ == epoch)
            weak->swapInserter.reset(text, window);
    });
    playCue(SoundCues::Cue::done);

    // A result can come while § is still held: the length is then what has been recorded so far.
    if (recorder.isRecording())
        compress.duration = recorder.recordedSeconds();
    std::optional<QString> speedLine;
    const qint64 words = Effectiveness::wordCount(rawText);
    const double duration = compress.duration;
    if (duration > 0 && words >= 1) {
        const double ratio = double(words) / (duration / 60.0) / typingWordsPerMinute;
        if (ratio > 0)
            speedLine = QString::number(ratio, 'f', 1) + QStringLiteral("× faster than typing");
    }
    std::optional<QString> rewritten;
    if (!finalText.isEmpty() && !canonicallyEqual(finalText, rawText))
        rewritten = finalText;

    overlayModel.setRawText(rawText);
    overlayModel.setCavemanText(rewritten);
    overlayModel.setEffectivenessLine(speedLine);
    overlayModel.setSelection(rewritten ? OverlayVariant::caveman : OverlayVariant::raw);
    overlayModel.setPhase(OverlayPhase::result);
    overlay().scheduleAutoHide(resultHideSeconds);
    recentStore.add(text, duration);
    setMenuState(AppState::idle);
}

void AppDelegate::abandonCompress() {
    setCompressServerActive(false);
    hideAndResetOverlay();
    setMenuState(AppState::idle);
}

void AppDelegate::showCompressMessage(const QString& text, double hideSeconds) {
    overlayModel.setEmptyMessage(text);
    overlayModel.setPhase(OverlayPhase::empty);
    overlay().scheduleAutoHide(hideSeconds);
    setMenuState(AppState::idle);
}

void AppDelegate::finishCompressError(const std::optional<QString>& message) {
    endServerDictation();
    const QString text = message && !message->isEmpty() ? *message : failedText;
    Log::line(QStringLiteral("⌥C error (server): ") + text);
    showCompressMessage(text, errorHideSeconds);
}

// ---- helpers --------------------------------------------------------------------------------------------

OverlayPanelControl& AppDelegate::overlay() {
    if (!overlayPanel)
        overlayPanel = env_.makeOverlayPanel(overlayModel);
    return *overlayPanel;
}

void AppDelegate::hideAndResetOverlay() {
    overlay().hide();
    overlayModel.reset();
    resetSwapInserter();
}

void AppDelegate::setCompressServerActive(bool active) {
    compress.serverActive = active;
    chunkGate_->store(active ? compressGeneration : 0, std::memory_order_relaxed);
}

void AppDelegate::endServerDictation() {
    compress.subscription.reset();
    setCompressServerActive(false);
    if (compress.dictationId) {
        discardLater(*compress.dictationId);
        compress.dictationId.reset();
    }
}

void AppDelegate::setMenuState(AppState state) {
    if (statusBar)
        statusBar->setState(state);
}

void AppDelegate::setNeedsMicrophone(bool needs) {
    if (statusBar)
        statusBar->setNeedsMicrophone(needs);
}

void AppDelegate::playCue(SoundCues::Cue cue) {
    if (settings.soundCues())
        soundCues.play(cue);
}

void AppDelegate::resetSwapInserter() {
    ++swapEpoch_;
    swapInserter.reset(QString());
}

void AppDelegate::retypeSelection(const QString& text) {
    // The retype must not overtake the paste of the same dictation (nor its clipboard restore).
    textInserter.whenIdle([weak = QPointer<AppDelegate>(this), epoch = swapEpoch_, text] {
        if (weak && weak->swapEpoch_ == epoch)
            weak->swapInserter.update(text);
    });
}

void AppDelegate::discardLater(const QString& id) {
    env_.scheduler.post([weak = QPointer<AppDelegate>(this), id] {
        if (weak)
            weak->backend().discardDictation(id);
    });
}
