#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUrl>
#include <QtGlobal>

#include <chrono>
#include <optional>
#include <variant>
#include <vector>

// The sync protocol's wire rules that need no socket: URLs, names, numbers, the close reasons, and the
// checking of a Transition before the client applies it. ConvexSyncClient keeps the state and the socket.
namespace ConvexProtocol {

// The sync endpoint of a deployment: wss for https, ws for http on a loopback host; empty when the URL is
// not allowed.
QUrl syncUrlFor(const QUrl& deployment);

// "module:function" as the deployment names it: a ".js" module suffix dropped, ":default" when unnamed.
QString canonicalUdfPath(const QString& name);

// A JSON number that is a whole number in 0 … 2³² − 1.
std::optional<quint32> readU32(const QJsonValue& value);

// The first reconnect delay after the deployment closed the socket with this reason: 3 × base for the
// reasons it uses for overload, base otherwise.
int initialBackoffForCloseReason(const QString& reason, int base);

// Where the client and the deployment agree they are.
struct Version {
    quint32 querySet = 0;
    quint32 identity = 0;
    quint64 ts = 0;
    bool operator==(const Version&) const = default;
};

struct Modification {
    enum class Kind { Updated, Failed, Removed };
    Kind kind = Kind::Updated;
    quint32 queryId = 0;
    QJsonObject message; // the modification as sent (value, journal, errorMessage, errorData)
};

struct Transition {
    Version start;
    Version end;
    std::vector<Modification> modifications;
    std::optional<qint64> clientClockSkewMs;
};

// The largest client clock skew taken from the deployment (about 30 years); larger values are clamped.
constexpr qint64 MaxClockSkewMs = qint64(1000) * 60 * 60 * 24 * 365 * 30;
// The longest a token refresh is put off, whatever the token and the clocks say.
constexpr std::chrono::milliseconds MaxTokenRefreshDelay = std::chrono::hours(24);

// How long from now to refresh a token with these claims: `leeway` before its exp on the deployment's clock
// (serverNowMs: the client's wall clock corrected by the reported skew), never later than its lifetime
// (exp − iat) allows, by the lifetime alone when the clock is plainly off, and within 0 …
// MaxTokenRefreshDelay. None when exp is not a number.
std::optional<std::chrono::milliseconds> tokenRefreshDelay(const QJsonObject& claims, qint64 serverNowMs,
                                                           std::chrono::milliseconds leeway);

// A Transition message checked whole against the version the client is at: the transition, or why the
// message breaks the protocol (then nothing of it may be applied).
std::variant<Transition, QString> parseTransition(const QJsonObject& message, const Version& current);

} // namespace ConvexProtocol
