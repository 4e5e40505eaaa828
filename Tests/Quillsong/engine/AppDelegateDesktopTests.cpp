/*
 * Runs whole dictations end to end on a test X desktop. Node-based fake Clerk and Convex servers
 * stand in for the backend, the real Linux platform parts handle keys, audio, paste and screens,
 * and fakes cover secrets, the workspace, login items and permissions. SetUp launches the
 * AppDelegate, signs in through the fake OAuth page, renders speech with espeak-ng and focuses a
 * QLineEdit. Each test then holds § through xdotool while paplay feeds the speech to the
 * microphone. It checks the text that lands in the field and the deployment's own record of
 * chunks, read through its /_control endpoints.
 */
#include "ClerkClient/ClerkFrontendClient.h"
#include "ConvexClient/ConvexSyncClient.h"
#include "Platform/SystemLog.h"
#include "Platform/linux/PulseAudioCuePlayer.h"
#include "Platform/linux/PulseAudioInput.h"
#include "Platform/linux/QtAppShell.h"
#include "Platform/linux/QtPasteboard.h"
#include "Platform/linux/QtScheduler.h"
#include "Platform/linux/QtScreens.h"
#include "Platform/linux/SndfileAudioFileWriter.h"
#include "Platform/linux/SoxrSampleConverter.h"
#include "Platform/linux/X11KeyTap.h"
#include "Platform/linux/XTestKeySynthesizer.h"
#include "Quillsong/engine/AppDelegate.h"
#include "Quillsong/engine/PermissionsModel.h"
#include "Quillsong/interface/OverlayPanelController.h"
#include "Quillsong/interface/StatusBarController.h"
#include "Support/Desktop.h"
#include "Support/FakeAccessibilityTrust.h"
#include "Support/FakeAppEnvironment.h"
#include "Support/FakeLoginItemService.h"
#include "Support/FakeMicrophoneAuthorization.h"
#include "Support/FakeSecretStore.h"
#include "Support/FakeSystemSettings.h"
#include "Support/FakeWorkspace.h"
#include "Support/LoopbackHttp.h"
#include "Support/NodeServer.h"
#include "Support/ScratchHome.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// The fake transcriber is set up to return these two strings, so the field must end up holding
// rewrittenText after the paste, and rawText after the overlay switches variant.
const QString rawText = QStringLiteral("hello world how are you today");
const QString rewrittenText = QStringLiteral("hello world, how are you today?");

// Forwards each OverlayPanelControl call to a real OverlayPanelController, so the delegate drives
// an actual panel on the desktop.
class RealOverlayPanel final : public OverlayPanelControl {
public:
    RealOverlayPanel(OverlayModel& model, OverlayPanelParts parts) : controller_(model, parts) {}
    void show() override { controller_.show(); }
    void hide() override { controller_.hide(); }
    void scheduleAutoHide(double seconds) override { controller_.scheduleAutoHide(seconds); }

private:
    OverlayPanelController controller_;
};

// Runs a tool while the event loop keeps serving the key tap, the audio and the sockets.
bool run(QProcess& process, const QString& program, const QStringList& arguments, int timeoutMs = 20000) {
    process.start(program, arguments);
    // waitUntil keeps the event loop turning while it polls; a tool still running after timeoutMs
    // counts as a failure.
    if (!waitUntil([&] { return process.state() == QProcess::NotRunning; }, timeoutMs))
        return false;
    // Success needs both a normal exit and exit code 0; a crash or a nonzero code fails.
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}
bool run(const QString& program, const QStringList& arguments) {
    QProcess process;
    return run(process, program, arguments);
}

// One whole dictation through the program's own wiring: the real § key tap, PulseAudio capture of speech
// played into the test desktop's microphone, the real backend clients against the local fake servers, the
// paste and the retyping into a focused X client of this process.
class DictationEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        QUILLSONG_REQUIRE_DESKTOP();
        ASSERT_TRUE(clerkServer.start());
        // The Convex fake is created only once the Clerk fake has started, because it takes the
        // Clerk server's base URL as its --issuer.
        convexServer =
            std::make_unique<NodeServer>(QStringLiteral("convex/server.js"),
                                         QStringList{QStringLiteral("--issuer"), clerkServer.baseUrl()});
        ASSERT_TRUE(convexServer->start());
        // Tells the fake transcriber, through the control endpoint, which raw and rewritten text
        // to answer with and how many words to give per chunk.
        control(QStringLiteral("transcriber"),
                {{"text", rawText}, {"rewriteText", rewrittenText}, {"wordsPerChunk", 0.5}});
        // The sign-in page the app opens is captured here so that allowInBrowser can read its
        // sign_in parameter.
        workspace.onOpen = [this](const QUrl& url) { pageUrl = url; };

        ClerkOptions options;
        options.sessionPollInterval = 0ms;
        // The Convex client is made through a factory because the backend supplies the deployment
        // URL and an auth provider when it needs one.
        backend = std::make_unique<Backend>(Backend::Parts{
            .scheduler = scheduler,
            .appShell = shell,
            .clerk = std::make_unique<ClerkFrontendClient>(scheduler, secrets, workspace),
            .makeConvex =
                [this](const QUrl& url, std::shared_ptr<ConvexAuthProvider> provider) {
                    return std::make_unique<ConvexSyncClient>(url, std::move(provider), scheduler);
                },
            .clerkOptions = options,
            .convexDeploymentURL = convexServer->baseUrl(),
            .clerkPublishableKey =
                QStringLiteral("pk_test_") +
                QString::fromLatin1(
                    QStringLiteral("127.0.0.1:%1$").arg(clerkServer.port()).toLatin1().toBase64()),
        });
        // Both permission fakes report access as granted before the delegate starts.
        microphone.current = MicrophoneAuthorization::Status::Authorized;
        accessibility.trusted = true;
        // The backend and permissions are handed over as lambdas that return references to fixture
        // members, so the delegate always reaches these same objects.
        delegate = std::make_unique<AppDelegate>(AppEnvironment{
            .scheduler = scheduler,
            .shell = shell,
            .workspace = workspace,
            .pasteboard = pasteboard,
            .audioInput = input,
            .makeConverter = SoxrSampleConverter::create,
            .openAudioFile = SndfileAudioFileWriter::open,
            .cuePlayer = cues,
            .keys = keys,
            .makeKeyTap = []() -> std::unique_ptr<KeyTap> { return std::make_unique<X11KeyTap>(); },
            .loginItems = loginItems,
            .microphone = microphone,
            .accessibility = accessibility,
            .systemSettings = systemSettings,
            .backend = [this]() -> Backend& { return *backend; },
            .permissions = [this]() -> PermissionsModel& { return permissions; },
            .makeOverlayPanel = [this](OverlayModel& model) -> std::unique_ptr<OverlayPanelControl> {
                return std::make_unique<RealOverlayPanel>(model,
                                                          OverlayPanelParts{scheduler, screens, pasteboard});
            },
            .makeAuthWindow = []() -> std::unique_ptr<AuthWindowControl> {
                return std::make_unique<InertAuthWindow>();
            },
        });
        delegate->applicationDidFinishLaunching();
        // Sign-in must wait until the hotkey manager exists and Clerk has loaded; both have up to
        // 10 s.
        ASSERT_TRUE(
            waitUntil([&] { return delegate->hotkeyManager() && backend->clerk().isLoaded(); }, 10000));

        // signIn opens the page through the fake workspace, allowInBrowser approves it, and the
        // wait ends once the backend is authenticated and balanceCoins() tests true.
        backend->signIn();
        allowInBrowser();
        ASSERT_TRUE(waitUntil([&] { return backend->isAuthenticated() && backend->balanceCoins(); }, 10000));

        // Records each non-empty live text the overlay shows; field serves as the context object,
        // so the connection ends with it.
        QObject::connect(&delegate->overlayState(), &OverlayModel::liveTextChanged, &field, [this] {
            if (!delegate->overlayState().liveText().isEmpty())
                liveTexts.append(delegate->overlayState().liveText());
        });
        // The speech file goes into the temporary directory, where dictate later plays it.
        ASSERT_TRUE(run(QStringLiteral("espeak-ng"), {"-w", dir.filePath("speech.wav"),
                                                      "Hello world, how are you today? This is a test."}));
        // The field has to hold focus so that the paste and the retyping land in it.
        ASSERT_TRUE(showFocused(field));
    }
    void TearDown() override {
        // The delegate goes first because its environment holds a lambda that dereferences
        // backend.
        delegate.reset();
        backend.reset();
    }

    QJsonObject control(const QString& path, const QJsonObject& body = {}) {
        // POSTs the JSON body to /_control/<path> on the Convex fake and returns the answer parsed
        // as JSON.
        return httpExchange(nam, "POST", convexServer->baseUrl() + QStringLiteral("/_control/") + path,
                            QJsonDocument(body).toJson(), "application/json")
            .json();
    }
    QJsonObject dictations() {
        return httpExchange(nam, "GET", convexServer->baseUrl() + QStringLiteral("/_control/dictations"))
            .json();
    }
    // Copies the sign_in value from the captured page URL into an allow form, posts it to the fake
    // authorize endpoint, and hands the redirect's Location to the Clerk client as the OAuth
    // callback.
    void allowInBrowser() {
        ASSERT_TRUE(waitUntil([&] { return pageUrl.isValid(); }, 10000));
        QUrlQuery form;
        form.addQueryItem(QStringLiteral("sign_in"),
                          QUrlQuery(pageUrl).queryItemValue(QStringLiteral("sign_in")));
        form.addQueryItem(QStringLiteral("action"), QStringLiteral("allow"));
        const HttpAnswer answer =
            httpExchange(nam, "POST", clerkServer.baseUrl() + QStringLiteral("/fake-oauth/authorize"),
                         form.toString(QUrl::FullyEncoded).toUtf8(), "application/x-www-form-urlencoded");
        ASSERT_FALSE(answer.location.isEmpty());
        EXPECT_TRUE(backend->clerk().handleCallbackUrl(QUrl::fromEncoded(answer.location)));
    }

    // Holds § while the speech plays into the microphone; `whilePlaying` runs every 300 ms of it.
    void dictate(const std::function<void(int)>& whilePlaying = {}) {
        // Pressing § starts the recording, which the wait confirms before any audio is played.
        ASSERT_TRUE(run(QStringLiteral("xdotool"), {"keydown", "section"}));
        ASSERT_TRUE(waitUntil([&] { return input.isRunning(); }, 5000));
        QProcess player;
        player.start(QStringLiteral("paplay"), {"--latency-msec=20", dir.filePath("speech.wav")});
        // Calling waitUntil with a predicate that is never true gives a 300 ms pause that keeps
        // the event loop running; after 100 turns (about 30 s) the loop stops even if the player
        // has not finished.
        for (int turn = 0; player.state() != QProcess::NotRunning && turn < 100; ++turn) {
            waitUntil([] { return false; }, 300);
            if (whilePlaying)
                whilePlaying(turn);
        }
        waitUntil([] { return false; }, 300); // the speech's last fragment reaches the recorder
        ASSERT_TRUE(run(QStringLiteral("xdotool"), {"keyup", "section"}));
    }

    // The one dictation the deployment received, with every chunk from 0 exactly once and in order, once the
    // discard the program sends after the paste has reached the deployment.
    QJsonObject checkedDictation() {
        QJsonArray all;
        // Polls for up to 10 s until the deployment holds exactly one dictation that is marked
        // discarded, and prints the whole list if that never happens.
        EXPECT_TRUE(waitUntil(
            [&] {
                all = dictations()[QStringLiteral("dictations")].toArray();
                return all.size() == 1 && all.at(0)[QStringLiteral("discarded")].toBool();
            },
            10000))
            << QJsonDocument(all).toJson().toStdString();
        EXPECT_EQ(all.size(), 1);
        const QJsonObject d = all.at(0).toObject();
        const QJsonArray seqs = d[QStringLiteral("seqs")].toArray();
        // With more than five chunks, whose seqs must be exactly 0, 1, 2 and so on in that order,
        // the audio was truly streamed in pieces and none were lost or skipped.
        EXPECT_GT(seqs.size(), 5);
        for (int i = 0; i < seqs.size(); ++i)
            EXPECT_EQ(seqs[i].toInt(), i);
        // The arrival order must equal the seq list, so even after reconnects the chunks reached
        // the deployment in order.
        EXPECT_EQ(d[QStringLiteral("arrival")].toArray(), seqs) << "chunks arrived out of order";
        EXPECT_TRUE(d[QStringLiteral("gaps")].toArray().isEmpty());
        EXPECT_TRUE(d[QStringLiteral("duplicates")].toArray().isEmpty());
        EXPECT_TRUE(d[QStringLiteral("ended")].toBool());
        EXPECT_TRUE(d[QStringLiteral("discarded")].toBool());
        return d;
    }

    ScopedLogHome home;
    QTemporaryDir dir;
    SystemLog::Capture log;
    NodeServer clerkServer{QStringLiteral("clerk/server.js")};
    std::unique_ptr<NodeServer> convexServer;
    QNetworkAccessManager nam;
    // Members initialise in declaration order, so the scheduler and the fakes come before the
    // pasteboard, key synthesizer and PermissionsModel that take them.
    QtScheduler scheduler;
    QtAppShell shell;
    QtScreens screens;
    QtPasteboard pasteboard{scheduler};
    XTestKeySynthesizer keys{scheduler};
    PulseAudioInput input;
    PulseAudioCuePlayer cues;
    FakeSecretStore secrets;
    FakeWorkspace workspace;
    FakeLoginItemService loginItems;
    FakeMicrophoneAuthorization microphone;
    FakeAccessibilityTrust accessibility;
    FakeSystemSettings systemSettings;
    PermissionsModel permissions{{scheduler, shell, microphone, accessibility, systemSettings}};
    QUrl pageUrl;
    std::unique_ptr<Backend> backend;
    std::unique_ptr<AppDelegate> delegate;
    QLineEdit field;
    QStringList liveTexts;
};

TEST_F(DictationEndToEnd, HoldSpeakPasteAndSwitchToTheRawText) {
    dictate();
    // On failure the message shows both the field's text and the captured log.
    ASSERT_TRUE(waitUntil([&] { return field.text() == rewrittenText; }, 15000))
        << field.text().toStdString() << "\n"
        << log.lines().join('\n').toStdString();
    checkedDictation();
    EXPECT_FALSE(liveTexts.isEmpty()) << "the overlay showed live words while § was held";
    // Once the paste is done, the overlay must be showing its result and the status bar must be
    // back at idle.
    EXPECT_EQ(delegate->overlayState().phase(), OverlayPhase::result);
    EXPECT_EQ(delegate->statusBarController()->state(), AppState::idle);
    ASSERT_EQ(delegate->recentDictations().count(), 1);
    EXPECT_EQ(delegate->recentDictations().items()[0].text, rewrittenText);

    // Switching the overlay to the raw transcript retypes only the tail after "hello world".
    waitUntil([] { return false; }, 500); // the paste's clipboard restore
    // Selecting the raw variant makes the delegate retype the field, and the wait of up to 10 s
    // ends once the field holds rawText.
    delegate->overlayState().selectVariant(OverlayVariant::raw);
    EXPECT_TRUE(waitUntil([&] { return field.text() == rawText; }, 10000)) << field.text().toStdString();
}

TEST_F(DictationEndToEnd, EveryChunkArrivesOnceWhenTheConnectionDropsTwice) {
    // Once a plain drop of the socket; once right after a chunk was stored but before its answer went out,
    // so that the client has to send that chunk again and the deployment must recognise it.
    dictate([&](int turn) {
        // Turn 1 ends about 600 ms into the playback and turn 4 about 1.5 s in, so both drops fall
        // while chunks are still being sent.
        if (turn == 1)
            control(QStringLiteral("drop"), {{"mode", "terminate"}});
        if (turn == 4)
            control(QStringLiteral("dropOnMutation"),
                    {{"function", "dictation:pushChunk"}, {"when", "afterCommit"}});
    });
    ASSERT_TRUE(waitUntil([&] { return field.text() == rewrittenText; }, 20000))
        << field.text().toStdString() << "\n"
        << log.lines().join('\n').toStdString();
    checkedDictation();
    const QJsonObject state =
        httpExchange(nam, "GET", convexServer->baseUrl() + QStringLiteral("/_control/state")).json();
    // The server state must show no violations and at least one replayed pushChunk call, which
    // proves the resent chunk reached the deployment while checkedDictation still found no
    // duplicate.
    EXPECT_TRUE(state[QStringLiteral("violations")].toArray().isEmpty());
    bool chunkReplayed = false;
    for (const QJsonValue& replay : state[QStringLiteral("replays")].toArray())
        chunkReplayed |=
            replay[QStringLiteral("udfPath")].toString().startsWith(QLatin1String("dictation:pushChunk"));
    EXPECT_TRUE(chunkReplayed) << QJsonDocument(state).toJson().toStdString();
}

} // namespace
