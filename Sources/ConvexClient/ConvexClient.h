#pragma once

// The program's view of its backend: a Convex deployment reached over the Convex sync protocol.
//
// `ConvexClient` is the abstract interface the rest of the program uses; `ConvexSyncClient`
// (ConvexSyncClient.h) is the real one on a WebSocket, and Tests/Support/FakeConvexClient.h is the fake for
// unit tests. The interface knows nothing of sockets, so code built on it can be tested without a network.
//
// Threading: a client lives on the main thread and is used only there. Everything it hands out (auth-state
// signals, subscription values and errors, completed calls) arrives on the main thread.
//
// Values: arguments are plain JSON objects (QJsonObject). Strings, booleans, numbers, arrays and objects
// travel as they are; every number is a JSON number (a 64-bit float on the server), never the {"$integer"}
// form. An argument object whose keys break the deployment's field rules (a key starting with '$', or
// characters outside printable ASCII) is refused before anything is sent. Results come back as QJsonValue,
// decoded from the deployment's value encoding: {"$integer"} becomes a number (a double), {"$float"} becomes
// the double it holds (NaN, ±infinity; -0 becomes 0, which QJsonValue cannot tell apart), {"$bytes"} becomes
// a string with the standard base64 of the bytes.
// A result that is not valid in that encoding fails the call, or ends the subscription, with a Decode error.
// Turning values into the program's records (and refusing a wrong shape) is the caller's job.
//
// Authentication: the client gets its identity tokens from a `ConvexAuthProvider` (ConvexAuthProvider.h).
// The auth state is Unauthenticated at creation. `loginFromCache()` reports Loading, asks the provider, and
// reports Authenticated (carrying the provider's login result, the token) or, when the provider fails,
// Unauthenticated. `logout()` asks the provider to log out and reports Unauthenticated only when that
// succeeds. A refreshed token handed over through the provider's token callback replaces the current token
// without a new Authenticated report. When the deployment refuses the token, or it is about to expire, the
// client asks the provider again (`loginFromCache`); after three refusals in a row without an accepted token
// in between, it drops the token and reports Unauthenticated.
//
// Errors: every failure is a `ConvexError` value with a kind and a readable message (for server errors the
// deployment's own message, and its ConvexError data when it sent some). Nothing throws.

#include "ClientCommon/Result.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QString>
#include <QtGlobal>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include <qcoro/qcorotask.h>

struct ConvexError {
    enum class Kind {
        Server,          // the deployment ran the function and it failed (message and data from the server)
        Decode,          // the deployment's result is not valid in the value encoding
        Connection,      // the connection was lost while an action was in flight (actions are not retried)
        InvalidArgument, // the arguments could not be encoded; nothing was sent
        Unavailable,     // the client cannot reach the deployment at all (e.g. a plain-http remote URL)
        Auth,            // the token provider failed, or the deployment refused every token
    };

    Kind kind = Kind::Server;
    QString message;
    // The ConvexError payload of a server error, decoded like a result; undefined when there is none.
    QJsonValue data = QJsonValue(QJsonValue::Undefined);
    // For an Auth error from the token provider: whether the same log-in may well succeed later (its
    // service was unreachable or busy), and how long that service asked to be left alone, when it said.
    bool mayPass = false;
    std::optional<std::chrono::seconds> retryAfter = std::nullopt;

    // The error's textual description, for log lines: the message itself.
    QString description() const { return message; }
};

// A value or an error (ClientCommon/Result.h); a default-constructed one is an empty error.
template <class T> using ConvexResult = Result<T, ConvexError>;

// The result of an operation that only succeeds or fails.
using ConvexDone = Done;

struct ConvexAuthState {
    enum class Kind { Unauthenticated, Loading, Authenticated };
    Kind kind = Kind::Unauthenticated;
    // The login result (the identity token) while Authenticated; empty otherwise.
    QString token;

    static ConvexAuthState unauthenticated() { return {}; }
    static ConvexAuthState loading() { return {Kind::Loading, {}}; }
    static ConvexAuthState authenticated(QString token) { return {Kind::Authenticated, std::move(token)}; }
    bool isAuthenticated() const { return kind == Kind::Authenticated; }
    bool operator==(const ConvexAuthState&) const = default;
};
Q_DECLARE_METATYPE(ConvexAuthState)

// A live query. Destroying the handle ends it: no callback runs afterwards and the query is removed from
// the deployment once no other subscription shares it.
class ConvexSubscription {
public:
    virtual ~ConvexSubscription() = default;
};

class ConvexClient : public QObject {
    Q_OBJECT
public:
    using ResultHandler = std::function<void(const QJsonValue& value)>;
    using ErrorHandler = std::function<void(const ConvexError& error)>;

    explicit ConvexClient(QObject* parent = nullptr) : QObject(parent) {}
    ~ConvexClient() override = default;

    // The current authentication state. Follow it with observe(client, &ConvexClient::authState,
    // &ConvexClient::authStateChanged, context, fn) (Platform/Observe.h): the current value first, then every
    // report. A report is emitted on every transition, also when the kind repeats (two log-ins in a row give
    // Loading, Authenticated, Loading, Authenticated).
    virtual ConvexAuthState authState() const = 0;

    // Follows the query `name` ("module:function") with `args`. onResult runs with each new result, first as
    // soon as one is known (also for a query another subscription already follows) and then on every change;
    // the same result is not delivered twice in a row. When the function fails, or its result does not
    // decode, onError runs once and the subscription is over. Neither callback runs inside subscribe()
    // itself; both run on the main thread as queued calls, and never after the handle is destroyed. Results
    // keep flowing across reconnects: the query is re-added and a changed result is delivered.
    virtual std::unique_ptr<ConvexSubscription> subscribe(const QString& name, const QJsonObject& args,
                                                          ResultHandler onResult, ErrorHandler onError) = 0;

    // Runs a mutation and gives its decoded result, or an error. A successful result is given only once the
    // subscriptions reflect the write (read-your-writes). Pending mutations survive reconnects: they are sent
    // again with the same request id and the deployment applies each one once.
    virtual QCoro::Task<ConvexResult<QJsonValue>> mutation(QString name, QJsonObject args = {}) = 0;

    // Runs an action and gives its decoded result, or an error. An action in flight when the connection drops
    // fails with a Connection error; it is never sent twice.
    virtual QCoro::Task<ConvexResult<QJsonValue>> action(QString name, QJsonObject args = {}) = 0;

    // Logs in with the provider's cached credentials: reports Loading, calls the provider's
    // loginFromCache(onIdToken), and gives the login result after reporting Authenticated; or, when the
    // provider fails, reports Unauthenticated and gives its error.
    virtual QCoro::Task<ConvexResult<QString>> loginFromCache() = 0;

    // The same through the provider's interactive login(onIdToken).
    virtual QCoro::Task<ConvexResult<QString>> login() = 0;

    // Calls the provider's logout(). On success the client drops its token, tells the deployment and reports
    // Unauthenticated; on failure it logs a line and stays as it was. Never fails towards the caller.
    virtual QCoro::Task<void> logout() = 0;

signals:
    void authStateChanged(const ConvexAuthState& state);
};
