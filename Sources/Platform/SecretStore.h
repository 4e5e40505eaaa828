#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

// The desktop's store for secrets (on Linux the Secret Service: GNOME Keyring, KWallet). One value per
// (service, account) pair. Every operation is asynchronous because the store may have to ask the user to
// unlock it. A store that is not there answers Unavailable; callers then keep the secret for the run only.
// Secrets are never written anywhere else, and implementations never log them.
class SecretStore {
public:
    enum class Status {
        Ok,
        NotFound,    // load/remove: there is no such item (remove treats that as done)
        Unavailable, // no Secret Service on the session bus, or it refused the request
    };
    struct Lookup {
        Status status = Status::NotFound;
        QString secret; // set when status is Ok
    };

    virtual ~SecretStore() = default;

    virtual QCoro::Task<Lookup> load(QString service, QString account) = 0;
    // Creates or replaces the item.
    virtual QCoro::Task<Status> save(QString service, QString account, QString secret) = 0;
    virtual QCoro::Task<Status> remove(QString service, QString account) = 0;
};
