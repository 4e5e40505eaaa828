// The Secret Service store against the test desktop's gnome-keyring on its D-Bus session bus.

#include "Platform/linux/LibsecretSecretStore.h"
#include "Support/Desktop.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

namespace {

template <typename T> QCoro::Task<> keep(QCoro::Task<T> task, std::optional<T>* out) {
    *out = co_await std::move(task);
}

template <typename T> T run(QCoro::Task<T>&& task) {
    std::optional<T> out;
    keep(std::move(task), &out);
    EXPECT_TRUE(waitUntil([&] { return out.has_value(); }, 10000));
    return out.value_or(T{});
}

TEST(LibsecretSecretStore, SavesReplacesLoadsAndRemoves) {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "needs the test desktop's session bus and keyring (scripts/test-desktop start)";
    LibsecretSecretStore store;
    const QString service =
        QStringLiteral("com.orvo.quillsong.test-%1").arg(QCoreApplication::applicationPid());
    const QString account = QStringLiteral("clientToken");

    EXPECT_EQ(run(store.load(service, account)).status, SecretStore::Status::NotFound);
    ASSERT_EQ(run(store.save(service, account, QStringLiteral("first ✓"))), SecretStore::Status::Ok);
    ASSERT_EQ(run(store.save(service, account, QStringLiteral("second"))), SecretStore::Status::Ok);
    const auto loaded = run(store.load(service, account));
    EXPECT_EQ(loaded.status, SecretStore::Status::Ok);
    EXPECT_EQ(loaded.secret, QStringLiteral("second"));
    // Items of another service are separate.
    EXPECT_EQ(run(store.load(service + QStringLiteral(".other"), account)).status,
              SecretStore::Status::NotFound);

    EXPECT_EQ(run(store.remove(service, account)), SecretStore::Status::Ok);
    EXPECT_EQ(run(store.load(service, account)).status, SecretStore::Status::NotFound);
    EXPECT_EQ(run(store.remove(service, account)), SecretStore::Status::NotFound);
}

} // namespace
