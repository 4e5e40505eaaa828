// The sign-in's way back from the browser on a real desktop: the build registered with
// scripts/install-desktop-entry, the system's xdg-open starting it with the callback URL, that start handing
// the URL to the running instance (here the test, with the real Clerk client against the fake Clerk
// Frontend API), and the sign-in completing.

#include "ClerkClient/ClerkFrontendClient.h"
#include "Platform/linux/LocalSocketSingleInstance.h"
#include "Support/FakeSecretStore.h"
#include "Support/FakeWorkspace.h"
#include "Support/LoopbackHttp.h"
#include "Support/NodeServer.h"
#include "Support/ScratchHome.h"
#include "Support/Tasks.h"
#include "Support/VirtualScheduler.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <gtest/gtest.h>

namespace {

const QString scheme = QStringLiteral("com.orvo.quillsong");
const QString program = QStringLiteral(QUILLSONG_BUILD_DIR "/quillsong");

class SignInHandOff : public ::testing::Test {
protected:
    void SetUp() override {
        QUILLSONG_REQUIRE_DESKTOP();
        ASSERT_TRUE(QFile::exists(program)) << "build the quillsong target first";
        ASSERT_TRUE(server.start());
        // A desktop of its own: the user's folders, and no desktop the opener knows (openbox, i3, ...).
        ASSERT_TRUE(QDir().mkpath(home.filePath(QStringLiteral("run"))));
        QFile::setPermissions(home.filePath(QStringLiteral("run")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("run")));
        for (const char* name :
             {"XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION", "GNOME_DESKTOP_SESSION_ID",
              "KDE_FULL_SESSION", "KDE_SESSION_VERSION", "BROWSER"})
            environment.remove(QString::fromLatin1(name));
    }

    // Runs a program in that desktop while the event loop (and so the running instance) goes on.
    struct Ran {
        int exitCode = -1;
        QByteArray errors;
    };
    Ran run(const QString& command, const QStringList& arguments) {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(command, arguments);
        EXPECT_TRUE(pump([&] { return process.state() == QProcess::NotRunning; }, 20000))
            << command.toStdString();
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                process.readAllStandardError()};
    }
    bool pump(const std::function<bool()>& done, int timeoutMs = 10000) {
        return waitUntil(done, timeoutMs, [this] { scheduler.runUntilIdle(); });
    }

    QTemporaryDir home;
    QProcessEnvironment environment;
    NodeServer server{QStringLiteral("clerk/server.js")};
    VirtualScheduler scheduler;
    FakeSecretStore secrets;
    FakeWorkspace browser;
    QNetworkAccessManager network;
};

TEST_F(SignInHandOff, XdgOpenWithoutAKnownDesktopBringsTheCallbackToTheRunningInstance) {
    const Ran installed =
        run(QStringLiteral(QUILLSONG_SOURCE_DIR "/scripts/install-desktop-entry"), {program});
    ASSERT_EQ(installed.exitCode, 0) << installed.errors.toStdString();
    const QByteArray entry =
        readFile(home.filePath(QStringLiteral("data/applications/com.orvo.quillsong.desktop")));
    EXPECT_TRUE(entry.contains("\nExec=" + QFile::encodeName(program) + " %u\n")) << entry.toStdString();

    // The running instance: the real Clerk client, with the hand-over socket of that desktop.
    ClerkFrontendClient client(scheduler, secrets, browser);
    ClerkOptions options;
    options.sessionPollInterval = std::chrono::milliseconds(0);
    client.configure(
        QStringLiteral("pk_test_") +
            QString::fromLatin1(QStringLiteral("127.0.0.1:%1$").arg(server.port()).toLatin1().toBase64()),
        options);
    ASSERT_TRUE(pump([&] { return client.isLoaded(); }));
    LocalSocketSingleInstance instance(scheme,
                                       home.filePath(QStringLiteral("run/com.orvo.quillsong.callback")));
    int plainStarts = 0;
    ASSERT_EQ(instance.listen([&](const std::optional<QUrl>& callback) {
        if (callback)
            client.handleCallbackUrl(*callback);
        else
            ++plainStarts;
    }),
              SingleInstance::Listen::Listening);

    // The user signs in on the fake Google page; the browser then hands the callback to the desktop.
    QUrl page;
    browser.onOpen = [&](const QUrl& url) { page = url; };
    std::optional<ClerkResult<ClerkDone>> result;
    keep(client.signInWithGoogle(), &result);
    ASSERT_TRUE(pump([&] { return page.isValid(); }));
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("sign_in"), QUrlQuery(page).queryItemValue(QStringLiteral("sign_in")));
    form.addQueryItem(QStringLiteral("action"), QStringLiteral("allow"));
    const HttpAnswer submitted =
        httpExchange(network, "POST", server.baseUrl() + QStringLiteral("/fake-oauth/authorize"),
                     form.toString(QUrl::FullyEncoded).toUtf8(), "application/x-www-form-urlencoded",
                     [this] { scheduler.runUntilIdle(); });
    ASSERT_EQ(submitted.status, 302);
    const QString callback = QString::fromUtf8(submitted.location);
    ASSERT_TRUE(callback.startsWith(scheme + QStringLiteral("://callback")));

    const Ran opened = run(QStringLiteral("xdg-open"), {callback});
    EXPECT_EQ(opened.exitCode, 0) << opened.errors.toStdString();
    ASSERT_TRUE(pump([&] { return result.has_value(); }));
    EXPECT_TRUE(result->ok()) << result->error().description().toStdString();
    EXPECT_TRUE(client.session());
    EXPECT_FALSE(opened.errors.contains("rotating_token_nonce"));

    // A plain second start is handed over too, and ends with one line and success.
    const Ran again = run(program, {});
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_EQ(again.errors.count("already running"), 1) << again.errors.toStdString();
    EXPECT_TRUE(pump([&] { return plainStarts == 1; }));
}

} // namespace
