#include "ClerkClient/ClerkSessionTokenCache.h"

#include "ClientCommon/Jwt.h"

#include <algorithm>

QString ClerkSessionTokenCache::key(const QString& sessionId, const QString& templateName) {
    return sessionId + QLatin1Char('\n') + templateName;
}

std::optional<QString> ClerkSessionTokenCache::find(const QString& sessionId, const QString& templateName,
                                                    Scheduler::Duration now,
                                                    std::chrono::seconds buffer) const {
    const auto cached = tokens_.find(key(sessionId, templateName));
    if (cached == tokens_.end() || cached->second.expiresAt.count() == 0 ||
        !(cached->second.expiresAt - now > buffer))
        return std::nullopt;
    return cached->second.jwt;
}

void ClerkSessionTokenCache::store(const QString& sessionId, const QString& templateName, const QString& jwt,
                                   Scheduler::Duration now) {
    const QJsonObject claims = Jwt::payload(jwt).value_or(QJsonObject());
    const qint64 exp = qint64(claims.value(QLatin1String("exp")).toDouble());
    const qint64 iat = qint64(claims.value(QLatin1String("iat")).toDouble());
    Entry entry{jwt, Scheduler::Duration(0)};
    if (exp > 0 && iat > 0 && exp > iat)
        entry.expiresAt =
            now + std::chrono::duration_cast<Scheduler::Duration>(std::chrono::seconds(exp - iat));
    tokens_[key(sessionId, templateName)] = entry;
}

void ClerkSessionTokenCache::keepOnly(const QStringList& sessionIds) {
    std::erase_if(tokens_, [&](const auto& entry) {
        return !sessionIds.contains(entry.first.section(QLatin1Char('\n'), 0, 0));
    });
}
