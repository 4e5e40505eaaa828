#include "Platform/AppShell.h"
#include "Platform/linux/QtAppShell.h"
#include "Platform/linux/QtScheduler.h"
#include "Quillsong/engine/AppActivation.h"
#include "Quillsong/engine/AppDelegate.h"

#include <QApplication>

// The two objects that live for the whole process: the application object and its one delegate.
static QApplication* app = nullptr;
static AppDelegate* delegate = nullptr;

int main(int argc, char* argv[]) {
    app = new QApplication(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillsong"));
    QApplication::setOrganizationDomain(QStringLiteral("orvo.com"));
    QApplication::setDesktopFileName(QStringLiteral("com.orvo.quillsong"));
    // A menu-bar utility keeps running with no window open.
    QApplication::setQuitOnLastWindowClosed(false);

    static QtScheduler scheduler;
    static QtAppShell shell;
    AppActivation::install(scheduler, shell);

    delegate = new AppDelegate(AppEnvironment{scheduler, shell});
    shell.setActivationPolicy(AppShell::ActivationPolicy::Accessory);
    scheduler.post([] { delegate->applicationDidFinishLaunching(); });

    // Quitting runs no clean-up: the delegate and the application object stay alive until the process ends.
    return app->exec();
}
