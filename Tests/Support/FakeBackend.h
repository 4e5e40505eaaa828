#pragma once

#include "Quillsong/backend/Backend.h"
#include "Support/FakeClerkClient.h"
#include "Support/FakeConvexClient.h"

#include <functional>
#include <memory>

// A Backend over a FakeClerkClient and a FakeConvexClient, not started. `clerk` is set at once, `convex` when
// the Backend makes its client; both pointers must outlive the Backend. `madeConvex`, when given, hears what
// the Backend made its client with.
inline std::unique_ptr<Backend>
makeFakeBackend(Scheduler& scheduler, AppShell& shell, FakeClerkClient*& clerk, FakeConvexClient*& convex,
                QString deploymentUrl = QStringLiteral("https://happy-otter-123.convex.cloud"),
                std::function<void(const QUrl&, std::shared_ptr<ConvexAuthProvider>)> madeConvex = {}) {
    auto clerkOwned = std::make_unique<FakeClerkClient>(scheduler);
    clerk = clerkOwned.get();
    return std::make_unique<Backend>(Backend::Parts{
        .scheduler = scheduler,
        .appShell = shell,
        .clerk = std::move(clerkOwned),
        .makeConvex =
            [&convex, madeConvex = std::move(madeConvex)](const QUrl& url,
                                                          std::shared_ptr<ConvexAuthProvider> provider) {
                if (madeConvex)
                    madeConvex(url, std::move(provider));
                auto client = std::make_unique<FakeConvexClient>();
                convex = client.get();
                return client;
            },
        .convexDeploymentURL = std::move(deploymentUrl),
        .clerkPublishableKey = QStringLiteral("pk_test_Y2xlcmsuZXhhbXBsZS5jb20k"),
    });
}
