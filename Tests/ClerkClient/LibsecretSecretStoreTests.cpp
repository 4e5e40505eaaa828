// The Secret Service store on a desktop without a Secret Service: it says so at once instead of waiting.

#include "Platform/SystemLog.h"
#include "Platform/linux/LibsecretSecretStore.h"
#include "Support/Desktop.h"
#include "Support/ScopedEnvironment.h"
#include "Support/Tasks.h"

#include <gtest/gtest.h>

namespace {

TEST(LibsecretSecretStore, NoSessionBusMeansUnavailable) {
    // This test never reaches a real bus: the address names nothing.
    ScopedEnvironment environment;
    environment.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillsong-test-bus");
    SystemLog::Capture log;
    LibsecretSecretStore store;
    const QString service = QStringLiteral("com.orvo.quillsong.test");
    EXPECT_EQ(awaitWithEvents(store.load(service, QStringLiteral("a"))).status,
              SecretStore::Status::Unavailable);
    EXPECT_EQ(awaitWithEvents(store.save(service, QStringLiteral("a"), QStringLiteral("secret-value"))),
              SecretStore::Status::Unavailable);
    EXPECT_EQ(awaitWithEvents(store.remove(service, QStringLiteral("a"))), SecretStore::Status::Unavailable);
    EXPECT_FALSE(log.lines().join('\n').contains(QStringLiteral("secret-value")));
}

} // namespace
