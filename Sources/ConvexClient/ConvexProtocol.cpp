#include "ConvexClient/ConvexProtocol.h"

#include "ClientCommon/TransportSafety.h"
#include "ConvexClient/ConvexValue.h"

#include <QJsonArray>

#include <cmath>

namespace ConvexProtocol {

QUrl syncUrlFor(const QUrl& deployment) {
    QUrl url = TransportSafety::webSocketUrl(deployment);
    if (url.isEmpty())
        return {};
    QString path = url.path();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path + QStringLiteral("/api/sync"));
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

QString canonicalUdfPath(const QString& name) {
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
    if (!(*start == current))
        return QStringLiteral("Transition does not start at the current version");
    if (end->querySet < start->querySet || end->identity < start->identity || end->ts < start->ts)
        return QStringLiteral("Transition goes backwards");

    Transition transition{*start, *end, {}, std::nullopt};
    for (const QJsonValue& item : message.value("modifications").toArray()) {
        const QJsonObject mod = item.toObject();
        const QString type = mod.value("type").toString();
        const auto queryId = readU32(mod.value("queryId"));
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
        if (!journal.isUndefined() && !journal.isNull() && !journal.isString())
            return QStringLiteral("Transition with a malformed journal");
        transition.modifications.push_back(Modification{kind, *queryId, mod});
    }
    const QJsonValue skew = message.value("clientClockSkew");
    if (skew.isDouble())
        transition.clientClockSkewMs = qint64(skew.toDouble());
    return transition;
}

} // namespace ConvexProtocol
