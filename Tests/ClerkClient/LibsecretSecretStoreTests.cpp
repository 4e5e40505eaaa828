// The Secret Service store on a desktop without a Secret Service: it says so at once instead of waiting.

#include "Platform/SystemLog.h"
#include "Platform/linux/LibsecretSecretStore.h"
#include "Support/Desktop.h"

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

TEST(LibsecretSecretStore, NoSessionBusMeansUnavailable) {
    // This executable never reaches a real bus: the address names nothing.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillsong-test-bus");
    SystemLog::Capture log;
    LibsecretSecretStore store;
    const QString service = QStringLiteral("com.orvo.quillsong.test");
    EXPECT_EQ(run(store.load(service, QStringLiteral("a"))).status, SecretStore::Status::Unavailable);
    EXPECT_EQ(run(store.save(service, QStringLiteral("a"), QStringLiteral("secret-value"))),
              SecretStore::Status::Unavailable);
    EXPECT_EQ(run(store.remove(service, QStringLiteral("a"))), SecretStore::Status::Unavailable);
    EXPECT_FALSE(log.lines().join('\n').contains(QStringLiteral("secret-value")));
}

} // namespace
