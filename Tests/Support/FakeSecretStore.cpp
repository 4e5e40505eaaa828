/*
 * Secrets are keyed by the service and account pair in items. Each call bumps its counter first,
 * so calls answered Unavailable are counted too, and each coroutine returns without suspending.
 * save overwrites any earlier secret and also appends it to savedSecrets. value reads items
 * directly and does not count as a load.
 */
#include "Support/FakeSecretStore.h"

QCoro::Task<SecretStore::Lookup> FakeSecretStore::load(QString service, QString account) {
    ++loads;
    if (!available)
        co_return Lookup{Status::Unavailable, {}};
    auto it = items.constFind({service, account});
    if (it == items.constEnd())
        co_return Lookup{Status::NotFound, {}};
    co_return Lookup{Status::Ok, *it};
}

QCoro::Task<SecretStore::Status> FakeSecretStore::save(QString service, QString account, QString secret) {
    ++saves;
    if (!available)
        co_return Status::Unavailable;
    items[{service, account}] = secret;
    savedSecrets.append(secret);
    co_return Status::Ok;
}

QCoro::Task<SecretStore::Status> FakeSecretStore::remove(QString service, QString account) {
    ++removes;
    if (!available)
        co_return Status::Unavailable;
    // NotFound when no entry for the pair existed to be removed.
    co_return items.remove({service, account}) > 0 ? Status::Ok : Status::NotFound;
}

std::optional<QString> FakeSecretStore::value(const QString& service, const QString& account) const {
    auto it = items.constFind({service, account});
    if (it == items.constEnd())
        return std::nullopt;
    return *it;
}
