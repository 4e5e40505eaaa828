#include "ClerkClient/ClerkFrontendClient.h"
#include "ConvexClient/ConvexSyncClient.h"
#include "Platform/AppShell.h"
#include "Platform/SystemLog.h"
#include "Platform/linux/LibsecretSecretStore.h"
#include "Platform/linux/LinuxMicrophoneAuthorization.h"
#include "Platform/linux/LinuxSystemSettings.h"
#include "Platform/linux/LocalSocketSingleInstance.h"
#include "Platform/linux/PulseAudioCuePlayer.h"
#include "Platform/linux/PulseAudioInput.h"
#include "Platform/linux/QtAppShell.h"
#include "Platform/linux/QtPasteboard.h"
#include "Platform/linux/QtScheduler.h"
#include "Platform/linux/QtScreens.h"
#include "Platform/linux/QtWorkspace.h"
#include "Platform/linux/SndfileAudioFileWriter.h"
#include "Platform/linux/SoxrSampleConverter.h"
#include "Platform/linux/UnixQuitSignals.h"
#include "Platform/linux/X11AccessibilityTrust.h"
#include "Platform/linux/X11KeyTap.h"
#include "Platform/linux/X11TrayAppearance.h"
#include "Platform/linux/XTestKeySynthesizer.h"
#include "Platform/linux/XdgAutostartLoginItemService.h"
#include "Quillsong/backend/AuthWindowController.h"
#include "Quillsong/backend/Backend.h"
#include "Quillsong/engine/AppDelegate.h"
#include "Quillsong/engine/AppPaths.h"
#include "Quillsong/engine/Log.h"
#include "Quillsong/engine/PermissionsModel.h"
#include "Quillsong/interface/OverlayPanelController.h"

#include <QApplication>

namespace {

// The delegate drives the two controllers through small interfaces, so its tests need no windows.
class OverlayPanelOf final : public OverlayPanelControl {
public:
    OverlayPanelOf(OverlayModel& model, OverlayPanelParts parts) : controller_(model, parts) {}
    void show() override { controller_.show(); }
    void hide() override { controller_.hide(); }
    void scheduleAutoHide(double seconds) override { controller_.scheduleAutoHide(seconds); }

private:
    OverlayPanelController controller_;
};

class AuthWindowOf final : public AuthWindowControl {
public:
    AuthWindowOf(AppShell& shell, Backend& backend, PermissionsModel& permissions)
        : controller_(shell, backend, permissions) {}
    void show() override { controller_.show(); }
    void showAnswering(std::uint64_t inputTime) override { controller_.showAnswering(inputTime); }
    void close() override { controller_.close(); }

private:
    AuthWindowController controller_;
};

} // namespace

// The two objects that live for the whole process: the application object and its one delegate.
static QApplication* app = nullptr;
static AppDelegate* delegate = nullptr;

static const QString bundleIdentifier = QStringLiteral("com.orvo.quillsong");
// Marks the start of a relaunch, which waits for the copy that started it to end instead of handing over.
static const QString relaunchedArgument = QStringLiteral("--relaunched");

int main(int argc, char* argv[]) {
    app = new QApplication(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillsong"));
    QApplication::setOrganizationDomain(QStringLiteral("orvo.com"));
    QApplication::setDesktopFileName(bundleIdentifier);
    // A menu-bar utility keeps running with no window open.
    QApplication::setQuitOnLastWindowClosed(false);

    // One running copy: a later start (the browser's with the sign-in callback, or the user's) is handed to
    // it and ends. Hand-overs arrive from the event loop, after the Backend and the delegate below exist.
    // Made before the relay that paces its retries on it, so that it is destroyed after it.
    static QtScheduler scheduler;
    static LocalSocketSingleInstance instance(
        bundleIdentifier, LocalSocketSingleInstance::defaultServerName([] { return AppPaths::configDir(); }),
        3000, &scheduler);
    const QStringList arguments = QCoreApplication::arguments();
    switch (instance.start(SingleInstance::callbackFromArguments(arguments, bundleIdentifier),
                           arguments.mid(1).contains(relaunchedArgument),
                           [](const std::optional<QUrl>& callback) {
                               if (callback)
                                   Backend::shared().clerk().handleCallbackUrl(*callback);
                               else if (delegate)
                                   delegate->anotherStartHandedOver();
                           })) {
    case SingleInstance::Start::HandedOver:
        return 0;
    case SingleInstance::Start::HandOverFailed:
        return 1;
    case SingleInstance::Start::Run:
        break;
    }

    static QtAppShell shell;
    static UnixQuitSignals quitSignals([](const char* name) {
        Log::line(QStringLiteral("quitting on ") + QLatin1String(name));
        shell.terminate();
    });
    static LibsecretSecretStore secrets;
    static QtWorkspace workspace;
    static LinuxMicrophoneAuthorization microphone;
    static X11AccessibilityTrust accessibility;
    static LinuxSystemSettings systemSettings;
    PermissionsModel::install({scheduler, shell, microphone, accessibility, systemSettings});
    Backend::install({
        .scheduler = scheduler,
        .appShell = shell,
        .clerk = std::make_unique<ClerkFrontendClient>(scheduler, secrets, workspace),
        .makeConvex = [](const QUrl& url,
                         std::shared_ptr<ConvexAuthProvider> provider) -> std::unique_ptr<ConvexClient> {
            return std::make_unique<ConvexSyncClient>(url, std::move(provider), scheduler);
        },
        .bundleIdentifier = bundleIdentifier,
    });

    static PulseAudioInput microphoneInput;
    static PulseAudioCuePlayer cuePlayer;
    static XTestKeySynthesizer keys(scheduler);
    static QtPasteboard pasteboard(scheduler);
    static XdgAutostartLoginItemService loginItems;
    static QtScreens screens;
    static X11TrayAppearance trayAppearance;

    delegate = new AppDelegate(AppEnvironment{
        .scheduler = scheduler,
        .shell = shell,
        .workspace = workspace,
        .pasteboard = pasteboard,
        .audioInput = microphoneInput,
        .makeConverter = SoxrSampleConverter::create,
        .openAudioFile = SndfileAudioFileWriter::open,
        .cuePlayer = cuePlayer,
        .keys = keys,
        .makeKeyTap = []() -> std::unique_ptr<KeyTap> { return std::make_unique<X11KeyTap>(); },
        .loginItems = loginItems,
        .microphone = microphone,
        .accessibility = accessibility,
        .systemSettings = systemSettings,
        .backend = []() -> Backend& { return Backend::shared(); },
        .permissions = []() -> PermissionsModel& { return PermissionsModel::shared(); },
        .makeOverlayPanel = [](OverlayModel& model) -> std::unique_ptr<OverlayPanelControl> {
            return std::make_unique<OverlayPanelOf>(model, OverlayPanelParts{scheduler, screens, pasteboard});
        },
        .makeAuthWindow = []() -> std::unique_ptr<AuthWindowControl> {
            return std::make_unique<AuthWindowOf>(shell, Backend::shared(), PermissionsModel::shared());
        },
        // A relaunch starts as this start did, less a sign-in callback it may have been handed, and marked.
        .launchArguments =
            [] {
                QStringList arguments = QCoreApplication::arguments().mid(1);
                arguments.removeIf([](const QString& argument) {
                    return argument.startsWith(bundleIdentifier + QLatin1Char(':'), Qt::CaseInsensitive) ||
                           argument == relaunchedArgument;
                });
                return arguments << relaunchedArgument;
            }(),
        .trayAppearance = &trayAppearance,
    });
    shell.setActivationPolicy(AppShell::ActivationPolicy::Accessory);
    scheduler.post([] { delegate->applicationDidFinishLaunching(); });
    // However the program ends, a paste's pending restore puts the user's copy back first, and it is served a
    // moment for a clipboard manager to keep once we are gone.
    QObject::connect(app, &QCoreApplication::aboutToQuit, [] {
        delegate->applicationWillTerminate();
        pasteboard.serveUntilCopied(std::chrono::milliseconds(500));
    });

    // Beyond the clipboard above, quitting runs no clean-up: the delegate and the application object stay
    // alive until the process ends.
    return app->exec();
}
