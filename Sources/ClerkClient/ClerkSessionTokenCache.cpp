/*
 * Caches session JWTs in a map keyed by session id and template name joined by a newline. store
 * reads exp and iat from the token's payload and sets expiresAt to now plus exp − iat, capped at a
 * day, on the scheduler's clock. find and expiresAt both treat a zero expiresAt as nothing cached,
 * and keepOnly drops entries whose session id, the key's part before the newline, is not listed.
 */
#include "ClerkClient/ClerkSessionTokenCache.h"

#include "ClientCommon/Clamp.h"
#include "ClientCommon/Jwt.h"

#include <algorithm>

namespace {
constexpr std::chrono::seconds maxLifetime = std::chrono::hours(24);
} // namespace

QString ClerkSessionTokenCache::key(const QString& sessionId, const QString& templateName) {
    // keepOnly relies on the newline: everything before the first one is the session id.
    return sessionId + QLatin1Char('\n') + templateName;
}

std::optional<QString> ClerkSessionTokenCache::find(const QString& sessionId, const QString& templateName,
                                                    Scheduler::Duration now,
                                                    std::chrono::seconds buffer) const {
    const auto cached = tokens_.find(key(sessionId, templateName));
    // Expiry at 600 s, now 500 s: a buffer of 60 s returns the token (100 > 60), a buffer of 120 s
    // does not.
    if (cached == tokens_.end() || cached->second.expiresAt.count() == 0 ||
        !(cached->second.expiresAt - now > buffer))
        return std::nullopt;
    return cached->second.jwt;
}

std::optional<Scheduler::Duration> ClerkSessionTokenCache::expiresAt(const QString& sessionId,
                                                                     const QString& templateName) const {
    const auto cached = tokens_.find(key(sessionId, templateName));
    if (cached == tokens_.end() || cached->second.expiresAt.count() == 0)
        return std::nullopt;
    return cached->second.expiresAt;
}

void ClerkSessionTokenCache::store(const QString& sessionId, const QString& templateName, const QString& jwt,
                                   Scheduler::Duration now) {
    // A payload that cannot be read gives no exp or iat, so the entry keeps a zero expiry.
    const QJsonObject claims = Jwt::payload(jwt).value_or(QJsonObject());
    // Clamped: the claims are whatever the service sent, and a lifetime of 10^300 s must not overflow.
    const auto exp = Clamp::seconds(claims.value(QLatin1String("exp")));
    const auto iat = Clamp::seconds(claims.value(QLatin1String("iat")));
    Entry entry{jwt, Scheduler::Duration(0)};
    // exp 1700 and iat 1000 give a lifetime of 700 s, so the token expires 700 s after now.
    if (exp && iat && *exp > 0 && *iat > 0 && *exp > *iat) {
        // Never trusted for longer than a day: past that the session is checked again anyway.
        const auto lifetime = std::min<std::chrono::seconds>(std::chrono::seconds(*exp - *iat), maxLifetime);
        entry.expiresAt = now + std::chrono::duration_cast<Scheduler::Duration>(lifetime);
    }
    // A new token replaces the old one for the same session and template.
    tokens_[key(sessionId, templateName)] = entry;
}

void ClerkSessionTokenCache::keepOnly(const QStringList& sessionIds) {
    std::erase_if(tokens_, [&](const auto& entry) {
        return !sessionIds.contains(entry.first.section(QLatin1Char('\n'), 0, 0));
    });
}
