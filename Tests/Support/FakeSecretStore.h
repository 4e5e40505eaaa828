#pragma once

#include "Platform/SecretStore.h"

#include <QMap>
#include <QPair>
#include <QStringList>

// An in-memory secret store. `available` false makes every call answer Unavailable, as on a desktop without
// a Secret Service. Calls complete at once.
class FakeSecretStore final : public SecretStore {
public:
    QCoro::Task<Lookup> load(QString service, QString account) override;
    QCoro::Task<Status> save(QString service, QString account, QString secret) override;
    QCoro::Task<Status> remove(QString service, QString account) override;

    std::optional<QString> value(const QString& service, const QString& account) const;
    void set(const QString& service, const QString& account, const QString& secret) {
        items[{service, account}] = secret;
    }

    bool available = true;
    QMap<QPair<QString, QString>, QString> items;
    QStringList savedSecrets; // every value saved, in order
    int loads = 0;
    int saves = 0;
    int removes = 0;
};
