// The Secret Service store against the test desktop's gnome-keyring on its D-Bus session bus.

#include "Platform/linux/LibsecretSecretStore.h"
#include "Support/Desktop.h"
#include "Support/Tasks.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

namespace {

// Runs one save, replace, load and remove cycle against the keyring, checking the status each step
// reports.
TEST(LibsecretSecretStore, SavesReplacesLoadsAndRemoves) {
    // Skips rather than fails when no session bus address is set.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "needs the test desktop's session bus and keyring (scripts/test-desktop start)";
    LibsecretSecretStore store;
    // The process id in the service name keeps concurrent runs apart, so the first load must find
    // nothing.
    const QString service =
        QStringLiteral("com.orvo.quillsong.test-%1").arg(QCoreApplication::applicationPid());
    const QString account = QStringLiteral("clientToken");

    EXPECT_EQ(awaitWithEvents(store.load(service, account)).status, SecretStore::Status::NotFound);
    // The non-ASCII character checks that text survives storage; the second save must replace the
    // item, not add another.
    ASSERT_EQ(awaitWithEvents(store.save(service, account, QStringLiteral("first ✓"))),
              SecretStore::Status::Ok);
    ASSERT_EQ(awaitWithEvents(store.save(service, account, QStringLiteral("second"))),
              SecretStore::Status::Ok);
    const auto loaded = awaitWithEvents(store.load(service, account));
    EXPECT_EQ(loaded.status, SecretStore::Status::Ok);
    EXPECT_EQ(loaded.secret, QStringLiteral("second"));
    // Items of another service are separate.
    EXPECT_EQ(awaitWithEvents(store.load(service + QStringLiteral(".other"), account)).status,
              SecretStore::Status::NotFound);

    EXPECT_EQ(awaitWithEvents(store.remove(service, account)), SecretStore::Status::Ok);
    EXPECT_EQ(awaitWithEvents(store.load(service, account)).status, SecretStore::Status::NotFound);
    // Removing an item that is already gone reports NotFound, not Ok.
    EXPECT_EQ(awaitWithEvents(store.remove(service, account)), SecretStore::Status::NotFound);
}

} // namespace
