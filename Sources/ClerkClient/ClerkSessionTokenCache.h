#pragma once

#include "Platform/Scheduler.h"

#include <QString>
#include <QStringList>
#include <chrono>
#include <map>
#include <optional>

// Session tokens per session and JWT template, as the sign-in client caches them.
//
// A token's expiry is measured on the scheduler's clock from the moment it arrived, using the token's own
// lifetime (exp − iat), so a wrong system clock on either side does not make every token look stale or
// fresh. A token whose lifetime cannot be read is kept but never handed out again.
class ClerkSessionTokenCache {
public:
    // The cached token when it stays valid for more than `buffer` after `now`.
    std::optional<QString> find(const QString& sessionId, const QString& templateName,
                                Scheduler::Duration now, std::chrono::seconds buffer) const;
    // When the cached token runs out, if one is cached and its lifetime could be read.
    std::optional<Scheduler::Duration> expiresAt(const QString& sessionId, const QString& templateName) const;
    void store(const QString& sessionId, const QString& templateName, const QString& jwt,
               Scheduler::Duration now);
    // Forgets the tokens of every session that is not in the list.
    void keepOnly(const QStringList& sessionIds);

    // The key of a session and template (also for requests in flight).
    static QString key(const QString& sessionId, const QString& templateName);

private:
    struct Entry {
        QString jwt;
        Scheduler::Duration expiresAt{0}; // zero: unknown expiry, never reused
    };
    std::map<QString, Entry> tokens_;
};
