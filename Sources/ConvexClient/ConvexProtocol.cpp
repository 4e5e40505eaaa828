/*
 * Implements the socket-free pieces of the sync protocol: the sync URL, canonical function names,
 * 32-bit counters, the first reconnect backoff, Transition validation and token refresh timing.
 * parseTransition reads both versions through readVersion and readU32 and checks every
 * modification before returning, so a caller gets either a whole Transition or only a reason.
 * tokenRefreshDelay works on claims already taken from a JWT and relies on the Clamp helpers to
 * keep its arithmetic within 64 bits.
 */
#include "ConvexClient/ConvexProtocol.h"

#include "ClientCommon/Clamp.h"

#include <algorithm>

#include "ClientCommon/TransportSafety.h"
#include "ConvexClient/ConvexValue.h"

#include <QJsonArray>

#include <cmath>

namespace ConvexProtocol {

QUrl syncUrlFor(const QUrl& deployment) {
    QUrl url = TransportSafety::webSocketUrl(deployment);
    // An empty URL means webSocketUrl refused the scheme or host; nothing is built from it.
    if (url.isEmpty())
        return {};
    QString path = url.path();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path + QStringLiteral("/api/sync"));
    // The query and fragment of the deployment URL are not carried over to the socket endpoint.
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

QString canonicalUdfPath(const QString& name) {
    // The last colon splits, so "dir:mod:fn" keeps "dir:mod" as its module. A name without a colon
    // is all module: "messages.js" becomes "messages:default".
    const int colon = name.lastIndexOf(QLatin1Char(':'));
    QString module = colon < 0 ? name : name.left(colon);
    const QString function = colon < 0 ? QStringLiteral("default") : name.mid(colon + 1);
    if (module.endsWith(QLatin1String(".js")))
        module.chop(3);
    return module + QLatin1Char(':') + function;
}

std::optional<quint32> readU32(const QJsonValue& value) {
    if (!value.isDouble())
        return std::nullopt;
    const double d = value.toDouble();
    // The negated range test also rejects NaN, since every comparison with NaN is false; the floor
    // check rejects fractions such as 2.5.
    if (!(d >= 0 && d <= 4294967295.0) || std::floor(d) != d)
        return std::nullopt;
    return quint32(d);
}

int initialBackoffForCloseReason(const QString& reason, int base) {
    static const char* const slow[] = {"SubscriptionsWorkerFullError",
                                       "TooManyConcurrentRequests",
                                       "CommitterFullError",
                                       "AwsTooManyRequestsException",
                                       "ExecuteFullError",
                                       "SystemTimeoutError",
                                       "ExpiredInQueue",
                                       "VectorIndexTooLarge",
                                       "SearchIndexTooLarge",
                                       "TooManyWritesInTimePeriod"};
    for (const char* prefix : slow) {
        // A prefix match, so a reason with detail after the name still counts; with a base of 100
        // these give 300.
        if (reason.startsWith(QLatin1String(prefix)))
            return 3 * base;
    }
    return base;
}

namespace {

std::optional<Version> readVersion(const QJsonValue& value) {
    const QJsonObject object = value.toObject();
    const auto querySet = readU32(object.value("querySet"));
    const auto identity = readU32(object.value("identity"));
    const auto ts = ConvexValue::decodeTimestamp(object.value("ts"));
    // All three fields must be present and well formed; one missing or fractional counter makes
    // the whole version unreadable.
    if (!value.isObject() || !querySet || !identity || !ts)
        return std::nullopt;
    return Version{*querySet, *identity, *ts};
}

} // namespace

std::variant<Transition, QString> parseTransition(const QJsonObject& message, const Version& current) {
    const auto start = readVersion(message.value("startVersion"));
    const auto end = readVersion(message.value("endVersion"));
    if (!start || !end)
        return QStringLiteral("Transition with a malformed version");
    if (!message.value("modifications").isArray())
        return QStringLiteral("Transition without modifications");
    // Transitions must chain, each starting exactly where the last one ended, so a skipped or
    // replayed message is caught here.
    if (!(*start == current))
        return QStringLiteral("Transition does not start at the current version");
    // Each component may stay equal, but none may decrease.
    if (end->querySet < start->querySet || end->identity < start->identity || end->ts < start->ts)
        return QStringLiteral("Transition goes backwards");

    Transition transition{*start, *end, {}, std::nullopt};
    for (const QJsonValue& item : message.value("modifications").toArray()) {
        const QJsonObject mod = item.toObject();
        const QString type = mod.value("type").toString();
        const auto queryId = readU32(mod.value("queryId"));
        // Checked per item, and an early return discards the partly built transition, so a bad
        // item anywhere refuses the whole message.
        if (!item.isObject() || !queryId)
            return QStringLiteral("Transition with a malformed modification");
        if (type == QLatin1String("QueryFailed") && !mod.value("errorMessage").isString())
            return QStringLiteral("QueryFailed without an error message");
        Modification::Kind kind;
        if (type == QLatin1String("QueryUpdated"))
            kind = Modification::Kind::Updated;
        else if (type == QLatin1String("QueryFailed"))
            kind = Modification::Kind::Failed;
        else if (type == QLatin1String("QueryRemoved"))
            kind = Modification::Kind::Removed;
        else
            return QStringLiteral("Transition with an unknown modification");
        const QJsonValue journal = mod.value("journal");
        // A journal may be absent, null or a string; anything else refuses the message.
        if (!journal.isUndefined() && !journal.isNull() && !journal.isString())
            return QStringLiteral("Transition with a malformed journal");
        transition.modifications.push_back(Modification{kind, *queryId, mod});
    }
    // The skew is optional: a non-number leaves clientClockSkewMs empty instead of failing the
    // message.
    const QJsonValue skew = message.value("clientClockSkew");
    // Clamped: any number may arrive here, and no real clock is off by more than a few decades.
    if (skew.isDouble())
        transition.clientClockSkewMs = Clamp::toInteger(skew.toDouble(), -MaxClockSkewMs, MaxClockSkewMs);
    return transition;
}

std::optional<std::chrono::milliseconds> tokenRefreshDelay(const QJsonObject& claims, qint64 serverNowMs,
                                                           std::chrono::milliseconds leeway) {
    // Without a numeric exp there is nothing to time the refresh against.
    const std::optional<qint64> exp = Clamp::seconds(claims.value("exp"));
    if (!exp)
        return std::nullopt;
    const std::optional<qint64> iat = Clamp::seconds(claims.value("iat"));
    // Both in ±2^40 s, so in milliseconds and subtracted they stay far inside 64 bits.
    const qint64 expMs = *exp * 1000;
    // serverNowMs is bounded to ±2^52 (about 4.5e15), so subtracting it from expMs (at most about
    // 1.1e15) cannot overflow.
    const qint64 nowMs = std::clamp<qint64>(serverNowMs, -(qint64(1) << 52), qint64(1) << 52);
    qint64 remainingMs = expMs - nowMs;
    // iat counts only when it comes before exp; otherwise the lifetime would be zero or negative,
    // and the remaining time alone decides.
    if (iat && *iat < *exp) {
        const qint64 iatMs = *iat * 1000;
        const qint64 lifetimeMs = expMs - iatMs;
        // A clock that puts "now" before the token was issued or after it expired is wrong (or the token
        // is): time the refresh by the token's own lifetime instead, as if it had just been issued.
        constexpr qint64 toleranceMs = 5 * 60 * 1000;
        // Example: iat 1000 s, exp 4600 s, now 500 s (more than five minutes before issue). The
        // remaining 4 100 000 ms is replaced by the 3 600 000 ms lifetime.
        if (nowMs < iatMs - toleranceMs || nowMs > expMs)
            remainingMs = lifetimeMs;
        // With a plausible clock the wait still never exceeds the lifetime: now 100 s before iat,
        // inside the tolerance, gives 3 700 000 ms, cut to 3 600 000.
        remainingMs = std::min(remainingMs, lifetimeMs);
    }
    // Subtracting the leeway may go below zero, which Clamp::delay turns into 0 (refresh at once).
    // Anything above 24 hours is cut to MaxTokenRefreshDelay.
    return Clamp::delay(std::chrono::milliseconds(remainingMs) - leeway, MaxTokenRefreshDelay);
}

} // namespace ConvexProtocol
