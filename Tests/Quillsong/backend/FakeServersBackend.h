#pragma once

#include "ClerkClient/ClerkFrontendClient.h"
#include "ConvexClient/ConvexSyncClient.h"
#include "Quillsong/backend/Backend.h"
#include "Support/LoopbackHttp.h"
#include "Support/NodeServer.h"
#include "Support/VirtualScheduler.h"

#include <QNetworkAccessManager>
#include <QUrlQuery>
#include <functional>
#include <memory>

namespace BackendTesting {

// The local fake Clerk (with its fake Google page) and a fake Convex deployment that trusts the tokens it
// issues, each a Node process on a loopback port.
struct FakeServers {
    // Starts both; false when either does not come up (NodeServer logs why).
    bool start() {
        if (!clerk.start())
            return false;
        convex = std::make_unique<NodeServer>(QStringLiteral("convex/server.js"),
                                              QStringList{QStringLiteral("--issuer"), clerk.baseUrl()});
        return convex->start();
    }

    NodeServer clerk{QStringLiteral("clerk/server.js")};
    std::unique_ptr<NodeServer> convex;
};

// A Backend over the real sign-in and backend clients against the started servers, not yet started. The
// sign-in client polls the session without a pause; the time both clients measure runs on the scheduler.
inline std::unique_ptr<Backend> makeBackend(const FakeServers& servers, VirtualScheduler& scheduler,
                                            AppShell& shell, SecretStore& secrets, Workspace& workspace) {
    ClerkOptions options;
    options.sessionPollInterval = std::chrono::milliseconds(0);
    return std::make_unique<Backend>(Backend::Parts{
        .scheduler = scheduler,
        .appShell = shell,
        .clerk = std::make_unique<ClerkFrontendClient>(scheduler, secrets, workspace),
        .makeConvex =
            [&scheduler](const QUrl& url, std::shared_ptr<ConvexAuthProvider> provider) {
                return std::make_unique<ConvexSyncClient>(url, std::move(provider), scheduler);
            },
        .clerkOptions = options,
        .convexDeploymentURL = servers.convex->baseUrl(),
        .clerkPublishableKey =
            QStringLiteral("pk_test_") +
            QString::fromLatin1(
                QStringLiteral("127.0.0.1:%1$").arg(servers.clerk.port()).toLatin1().toBase64()),
    });
}

// Plays the user on the fake Google page the sign-in client opened at pageUrl: submits it with action
// ("allow" or "cancel") and gives the callback URL the page redirects to, empty when there is none. eachTurn
// runs while the answer is awaited.
inline QByteArray answerSignInPage(QNetworkAccessManager& network, const FakeServers& servers,
                                   const QUrl& pageUrl, const QString& action,
                                   const std::function<void()>& eachTurn) {
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("sign_in"),
                      QUrlQuery(pageUrl).queryItemValue(QStringLiteral("sign_in")));
    form.addQueryItem(QStringLiteral("action"), action);
    return httpExchange(network, "POST", servers.clerk.baseUrl() + QStringLiteral("/fake-oauth/authorize"),
                        form.toString(QUrl::FullyEncoded).toUtf8(), "application/x-www-form-urlencoded",
                        eachTurn)
        .location;
}

} // namespace BackendTesting
