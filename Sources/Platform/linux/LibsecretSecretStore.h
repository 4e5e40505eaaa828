#pragma once

#include "Platform/SecretStore.h"

// The Secret Service (GNOME Keyring, KWallet, KeePassXC) through libsecret, on the session bus. Items carry
// the attributes "service" and "account" under the schema "com.orvo.quillsong.Secret" and live in the
// default collection. There is deliberately no plain-file fallback: without a Secret Service every
// operation answers Unavailable.
//
// The calls are libsecret's asynchronous ones; their completions are dispatched by the GLib main context,
// which Qt's event loop runs on Linux. With a Qt built without GLib support (or QT_NO_GLIB set) the store
// reports itself unavailable rather than waiting forever.
class LibsecretSecretStore final : public SecretStore {
public:
    LibsecretSecretStore();

    QCoro::Task<Lookup> load(QString service, QString account) override;
    QCoro::Task<Status> save(QString service, QString account, QString secret) override;
    QCoro::Task<Status> remove(QString service, QString account) override;

private:
    bool usable_ = false;
};
