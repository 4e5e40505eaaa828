/*
 * Implements ConvexClient over one WebSocket at a time. connectSocket opens the socket, onOpen
 * replays the session (Connect, Authenticate, the whole query set, unanswered requests), onText
 * dispatches each server message, and dropSocket tears the socket down and schedules a backed-off
 * reconnect. Queries are shared by a key of path plus JSON arguments; subscribers point at a query
 * id and hear from it only through callbacks posted on the scheduler. Mutations and actions stay
 * in requests_ until answered, and a mutation's result is held until a Transition's timestamp
 * covers its commit. Versions must chain from remote_, which onOpen resets.
 */
#include "ConvexClient/ConvexSyncClient.h"

#include "ClientCommon/Backoff.h"
#include "ConvexClient/ConvexProtocol.h"
#include "ConvexClient/ConvexValue.h"
#include "Platform/SystemLog.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QUuid>
#include <QWebSocket>

#include <algorithm>

namespace {

// Passed to Backoff as the ceiling of reconnect delays.
constexpr std::chrono::milliseconds MaxBackoff{16000};
// Far above anything the program receives; a bigger frame is refused by the socket.
constexpr quint64 MaxIncomingMessageBytes = 32 * 1024 * 1024;

} // namespace

using ConvexProtocol::canonicalUdfPath;
using ConvexProtocol::readU32;

// The handle a subscription hands out; destroying it ends the subscription.
class ConvexSyncClient::Handle final : public ConvexSubscription {
public:
    Handle(ConvexSyncClient* client, quint64 id) : client_(client), id_(id) {}
    // Unsubscribing is the handle's only effect, and unsubscribe ignores an id it no longer knows.
    ~Handle() override {
        if (client_)
            client_->unsubscribe(id_);
    }

private:
    // A QPointer, so a handle that outlives its client does nothing when destroyed.
    QPointer<ConvexSyncClient> client_;
    quint64 id_;
};

// sessionId_ stays the same across every reconnect of this client; lastCloseReason_ starts as
// InitialConnect for the first Connect message.
ConvexSyncClient::ConvexSyncClient(const QUrl& deploymentUrl, std::shared_ptr<ConvexAuthProvider> provider,
                                   Scheduler& scheduler, Options options, QObject* parent)
    : ConvexClient(parent), provider_(std::move(provider)), scheduler_(scheduler), options_(options),
      syncUrl_(ConvexProtocol::syncUrlFor(deploymentUrl)),
      sessionId_(QUuid::createUuid().toString(QUuid::WithoutBraces)),
      lastCloseReason_(QStringLiteral("InitialConnect")) {
    // A refused URL leaves the client Unusable: no socket is ever opened, and every later request
    // or subscription fails at once with Unavailable.
    if (syncUrl_.isEmpty()) {
        phase_ = Phase::Unusable;
        SystemLog::write(
            QStringLiteral("Convex: refusing the deployment URL %1: only https, or http on a loopback "
                           "address, is allowed")
                .arg(deploymentUrl.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery)));
        return;
    }
    // Connect from the event loop, so that creating the client never waits and callers can connect first.
    QPointer<ConvexSyncClient> self(this);
    scheduler_.post([self] {
        // Skipped when the client is gone, or when a connection was already started or scheduled
        // before this posted call ran.
        if (self && self->phase_ == Phase::Idle && !self->reconnectTimer_)
            self->connectSocket();
    });
}

// Timers are cancelled first so none fires into a half-destroyed object. The socket is detached
// before abort, so its disconnected signal does not reach onServerClosed.
ConvexSyncClient::~ConvexSyncClient() {
    scheduler_.cancel(reconnectTimer_);
    scheduler_.cancel(inactivityTimer_);
    scheduler_.cancel(refreshTimer_);
    if (socket_) {
        socket_->disconnect(this);
        socket_->abort();
        socket_->deleteLater();
        socket_ = nullptr;
    }
    // Waiting callers get an error rather than waiting forever.
    for (auto& [id, request] : requests_) {
        // Each unanswered mutation or action is completed with this Connection error; a call
        // already done keeps its result.
        complete(request.call, ConvexError{ConvexError::Kind::Connection,
                                           QStringLiteral("The backend client was shut down")});
    }
}

qint64 ConvexSyncClient::wallClockMs() const {
    // An injected wallClock option takes precedence over the system clock; the value feeds
    // clientTs in Connect.
    return options_.wallClock ? options_.wallClock() : QDateTime::currentMSecsSinceEpoch();
}

// ---- socket ---------------------------------------------------------------------------------------------

void ConvexSyncClient::connectSocket() {
    // Returns while a socket exists, so the posted first connect and a reconnect timer cannot both
    // open one.
    if (phase_ == Phase::Unusable || socket_)
        return;
    // Any timer that led here has fired, so its id is cleared before a later path schedules a new
    // one.
    reconnectTimer_ = Scheduler::NoTimer;
    if (tokenHasExpired()) {
        // An expired token is never offered to the deployment: the socket waits for a fresh one.
        askForFreshToken();
        return;
    }
    phase_ = Phase::Connecting;
    // The socket is a child of the client. Each handler below compares against socket_, so a late
    // signal from a dropped socket is ignored.
    auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    socket_ = socket;
    // Both limits, before Qt buffers anything: with only the message limit, one frame announcing a
    // gigabyte is read into memory whole before it is refused.
    socket->setMaxAllowedIncomingFrameSize(MaxIncomingMessageBytes);
    socket->setMaxAllowedIncomingMessageSize(MaxIncomingMessageBytes);
    connect(socket, &QWebSocket::connected, this, [this, socket] {
        if (socket == socket_)
            onOpen();
    });
    connect(socket, &QWebSocket::textMessageReceived, this, [this, socket](const QString& text) {
        if (socket == socket_)
            onText(text);
    });
    connect(socket, &QWebSocket::binaryMessageReceived, this, [this, socket](const QByteArray&) {
        if (socket == socket_)
            protocolError(QStringLiteral("a binary frame"));
    });
    // Qt reports code 1000 also when no close frame came at all; only a closing handshake announces itself.
    closeHandshake_ = false;
    connect(socket, &QWebSocket::aboutToClose, this, [this, socket] {
        if (socket == socket_)
            closeHandshake_ = true;
    });
    // onServerClosed makes the same socket check itself.
    connect(socket, &QWebSocket::disconnected, this, [this, socket] { onServerClosed(socket); });
    connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
            [this, socket](QAbstractSocket::SocketError) {
                // A failed handshake may end here without a disconnected signal.
                if (socket == socket_ && socket->state() == QAbstractSocket::UnconnectedState)
                    onServerClosed(socket);
            });
    QNetworkRequest request(syncUrl_);
    request.setRawHeader("Convex-Client", ClientName);
    // The inactivity timer also covers the handshake: a connect that never completes is dropped as
    // InactiveServer.
    restartInactivityTimer();
    socket->open(request);
}

void ConvexSyncClient::onOpen() {
    // A new socket starts a new server session, so the versions restart at zero and the whole
    // state is sent again.
    phase_ = Phase::Open;
    querySetVersion_ = 0;
    identityVersion_ = 0;
    remote_ = {};

    QJsonObject connectMessage{
        {"type", "Connect"},
        {"sessionId", sessionId_},
        {"connectionCount", connectionCount_},
        {"lastCloseReason", lastCloseReason_ ? QJsonValue(*lastCloseReason_) : QJsonValue()},
        {"clientTs", double(wallClockMs())}};
    // Omitted until a timestamp has been observed, so the first connection sends none.
    if (maxObservedTimestamp_)
        connectMessage.insert("maxObservedTimestamp", ConvexValue::encodeTimestamp(*maxObservedTimestamp_));
    // The first Connect carries 0; each later one carries the count of Connects sent before it.
    ++connectionCount_;
    send(connectMessage);

    if (token_)
        sendAuthenticate();
    // Recorded after any Authenticate was sent, so the resync check in handleTransition waits for
    // an identity at least this high.
    identityAtConnect_ = identityVersion_;

    QJsonArray adds;
    for (const auto& [queryId, query] : queries_)
        adds.append(addModification(queryId, query));
    // All live queries go out in one ModifyQuerySet from version 0 to 1, and it is sent even when
    // there are none.
    sendQueryModifications(adds);

    for (auto& [requestId, request] : requests_) {
        // Every mutation is resent with its old request id, even one already answered and held.
        // Unsent actions go out now; actions already sent were failed by dropSocket.
        if (request.kind == Request::Kind::Mutation || request.status == Request::Status::NotSent)
            sendRequest(requestId, request);
    }
    // Until the server confirms the replayed state, retries_ is not reset, so a connection that
    // drops right after opening still backs off further.
    resyncPending_ = true;
}

void ConvexSyncClient::send(const QJsonObject& message) {
    // While connecting or idle nothing is sent; onOpen replays what matters.
    if (phase_ != Phase::Open || !socket_)
        return;
    socket_->sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
}

void ConvexSyncClient::restartInactivityTimer() {
    scheduler_.cancel(inactivityTimer_);
    QPointer<ConvexSyncClient> self(this);
    // Each incoming message restarts this timer. After serverInactivity in silence the socket is
    // dropped, and the reconnect starts from a 100 ms backoff.
    inactivityTimer_ = scheduler_.after(options_.serverInactivity, [self] {
        if (!self)
            return;
        self->inactivityTimer_ = Scheduler::NoTimer;
        SystemLog::write(QStringLiteral("Convex: no message from the deployment for %1 s; reconnecting")
                             .arg(self->options_.serverInactivity.count() / 1000));
        self->dropSocket(QStringLiteral("InactiveServer"), 100, true);
    });
}

void ConvexSyncClient::onServerClosed(QWebSocket* socket) {
    if (socket != socket_)
        return;
    const int code = socket->closeCode();
    const QString reason = socket->closeReason();
    // Quiet codes only silence the log line; a reconnect follows for them too.
    const bool quiet = code == 1000 || code == 1001 || code == 1005 || code == 4040;
    if (phase_ == Phase::Connecting) {
        SystemLog::write(QStringLiteral("Convex: could not connect to %1: %2")
                             .arg(syncUrl_.toDisplayString(QUrl::RemoveUserInfo), socket->errorString()));
    } else if (!closeHandshake_) {
        // A network loss, or a server gone without a word: the most common failure, never a normal close.
        SystemLog::write(QStringLiteral("Convex: connection lost: %1").arg(socket->errorString()));
    } else if (!quiet) {
        SystemLog::write(QStringLiteral("Convex: connection closed with code %1: %2").arg(code).arg(reason));
    }
    // The reason, or a fallback naming the code, becomes the next Connect's lastCloseReason. The
    // backoff choice uses the raw reason, so an empty one gets the base delay.
    const QString closeReason = reason.isEmpty() ? QStringLiteral("closed with code %1").arg(code) : reason;
    dropSocket(closeReason,
               ConvexProtocol::initialBackoffForCloseReason(reason, int(options_.reconnectBackoff.count())),
               true);
}

void ConvexSyncClient::dropSocket(std::optional<QString> lastCloseReason, int initialBackoffMs,
                                  bool reconnect) {
    // A second call without a socket does nothing.
    if (!socket_)
        return;
    QWebSocket* socket = socket_;
    socket_ = nullptr;
    // Signals are detached before close, so closing cannot reenter onServerClosed.
    socket->disconnect(this);
    if (socket->state() != QAbstractSocket::UnconnectedState)
        socket->close();
    socket->deleteLater();
    phase_ = Phase::Idle;
    lastCloseReason_ = std::move(lastCloseReason);
    scheduler_.cancel(inactivityTimer_);
    inactivityTimer_ = Scheduler::NoTimer;
    // Sent actions fail now because they are never replayed; mutations and unsent actions wait for
    // the next onOpen.
    failSentActions();
    // While pausedForToken_ is set, no reconnect is scheduled here.
    if (reconnect && !pausedForToken_)
        scheduleReconnect(initialBackoffMs);
}

void ConvexSyncClient::scheduleReconnect(int initialBackoffMs) {
    // At most one reconnect timer exists; one already scheduled keeps its delay.
    if (reconnectTimer_ || phase_ == Phase::Unusable)
        return;
    const Backoff backoff{std::chrono::milliseconds(initialBackoffMs), MaxBackoff};
    const auto delay =
        Backoff::jittered(backoff.delay(retries_), QRandomGenerator::global()->generateDouble());
    // retries_ rises with each scheduled attempt and is reset only when handleTransition sees the
    // resync done, so it counts attempts since the last full recovery.
    ++retries_;
    QPointer<ConvexSyncClient> self(this);
    reconnectTimer_ = scheduler_.after(delay, [self] {
        if (self) {
            self->reconnectTimer_ = Scheduler::NoTimer;
            self->connectSocket();
        }
    });
}

void ConvexSyncClient::protocolError(const QString& reason) {
    SystemLog::write(
        QStringLiteral("Convex: closing the connection after a bad message from the deployment: %1")
            .arg(reason.left(200)));
    // Any malformed message ends the connection; the fresh session replays the full state instead
    // of continuing from a doubtful one.
    dropSocket(QStringLiteral("ProtocolError"), int(options_.reconnectBackoff.count()), true);
}

void ConvexSyncClient::onText(const QString& text) {
    // Any message, even one refused below, counts as a sign of life.
    restartInactivityTimer();
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return protocolError(QStringLiteral("a message that is not a JSON object"));
    const QJsonObject message = document.object();
    const QString type = message.value("type").toString();
    std::optional<QString> problem;
    if (type == QLatin1String("Transition")) {
        problem = handleTransition(message);
    } else if (type == QLatin1String("MutationResponse")) {
        problem = handleResponse(message, true);
    } else if (type == QLatin1String("ActionResponse")) {
        problem = handleResponse(message, false);
    } else if (type == QLatin1String("AuthError")) {
        problem = handleAuthError(message);
    } else if (type == QLatin1String("Ping")) {
        // Only keeps the connection alive.
    } else if (type == QLatin1String("FatalError")) {
        SystemLog::write(QStringLiteral("Convex: fatal error from the deployment: %1")
                             .arg(message.value("error").toString().left(500)));
        // Reconnects with the base backoff, like a protocol error, but under its own close reason.
        dropSocket(QStringLiteral("FatalError"), int(options_.reconnectBackoff.count()), true);
    } else {
        problem = QStringLiteral("unexpected message type \"%1\"").arg(type.left(40));
    }
    if (problem)
        protocolError(*problem);
}

// ---- server messages ------------------------------------------------------------------------------------

std::optional<QString> ConvexSyncClient::handleTransition(const QJsonObject& message) {
    // Checked whole before anything is applied, so a bad message changes nothing.
    auto parsed = ConvexProtocol::parseTransition(message, remote_);
    // Nothing has been applied yet; the caller drops the socket.
    if (auto* problem = std::get_if<QString>(&parsed))
        return *problem;
    const ConvexProtocol::Transition& transition = std::get<ConvexProtocol::Transition>(parsed);
    const Version* start = &transition.start;
    const Version* end = &transition.end;

    // The skew changes only when the message carries one; otherwise the previous value stays.
    if (transition.clientClockSkewMs)
        clockSkewMs_ = *transition.clientClockSkewMs;

    for (const ConvexProtocol::Modification& modification : transition.modifications) {
        const QJsonObject& mod = modification.message;
        const quint32 queryId = modification.queryId;
        auto it = queries_.find(queryId);
        // The version still advances past a modification for a query that no longer exists.
        if (it == queries_.end())
            continue; // removed here meanwhile
        if (modification.kind == ConvexProtocol::Modification::Kind::Updated) {
            // A missing value is a function that returned nothing.
            const QJsonValue wire = mod.contains("value") ? mod.value("value") : QJsonValue();
            // A decode failure ends the query, and each of its subscribers gets the decode error.
            auto decoded = ConvexValue::decode(wire);
            if (!decoded) {
                failQuery(queryId, decoded.error());
                continue;
            }
            Query& query = it->second;
            // The journal is stored even when the value is unchanged, so the next Add after a
            // reconnect carries the latest one.
            if (mod.contains("journal"))
                query.journal = mod.value("journal");
            // An unchanged decoded result is not delivered again.
            if (query.value && *query.value == decoded.value())
                continue;
            query.value = decoded.value();
            for (quint64 subscriber : query.subscribers)
                postResult(subscriber, decoded.value());
        } else if (modification.kind == ConvexProtocol::Modification::Kind::Failed) {
            ConvexError error{ConvexError::Kind::Server, mod.value("errorMessage").toString()};
            // errorData that does not decode is dropped; the error still goes out with its
            // message.
            if (mod.contains("errorData")) {
                auto data = ConvexValue::decode(mod.value("errorData"));
                if (data)
                    error.data = data.value();
            }
            failQuery(queryId, error);
        }
    }

    // Set after all modifications, so remote_ moves once per Transition.
    remote_ = *end;
    if (!maxObservedTimestamp_ || end->ts > *maxObservedTimestamp_)
        maxObservedTimestamp_ = end->ts;

    // Only a Transition that raised identity to at least identityVersion_ confirms a token that
    // awaits confirmation.
    if (end->identity > start->identity && end->identity >= identityVersion_ && awaitingConfirmation_)
        onTokenConfirmed();

    // Mutations covered by this version: their writes are now in the results delivered above.
    for (auto it = requests_.begin(); it != requests_.end();) {
        Request& request = it->second;
        // A held mutation is released once end->ts reaches its commit: one committed at ts 500
        // completes with the first Transition ending at 500 or later.
        if (request.status == Request::Status::Completed && request.ts <= end->ts) {
            complete(request.call, *request.heldResult);
            it = requests_.erase(it);
        } else {
            ++it;
        }
    }

    // querySet ≥ 1 means the server has taken the query set replayed on connect; the connection
    // then counts as recovered and the backoff starts over.
    if (resyncPending_ && end->querySet >= 1 && end->identity >= identityAtConnect_) {
        resyncPending_ = false;
        retries_ = 0;
    }
    return std::nullopt;
}

std::optional<QString> ConvexSyncClient::handleResponse(const QJsonObject& message, bool isMutation) {
    const auto requestId = readU32(message.value("requestId"));
    // Structural faults close the connection, while a well formed answer to an unknown request is
    // ignored below.
    if (!requestId || !message.value("success").isBool())
        return QStringLiteral("a response without requestId or success");
    const bool success = message.value("success").toBool();
    std::optional<quint64> ts;
    if (isMutation && success) {
        ts = ConvexValue::decodeTimestamp(message.value("ts"));
        if (!ts)
            return QStringLiteral("a successful MutationResponse without a timestamp");
    }
    if (!success && !message.value("result").isString())
        return QStringLiteral("a failed response without an error message");

    auto it = requests_.find(*requestId);
    const auto expected = isMutation ? Request::Kind::Mutation : Request::Kind::Action;
    // Request ids are shared by mutations and actions, so a response of the other type for a known
    // id is ignored too.
    if (it == requests_.end() || it->second.kind != expected)
        return std::nullopt; // an answer to something no longer waited for (e.g. an action already failed)
    Request& request = it->second;
    if (request.status == Request::Status::Completed)
        return std::nullopt; // the answer to a replay of a mutation already answered

    if (!success) {
        ConvexError error{ConvexError::Kind::Server, message.value("result").toString()};
        if (message.contains("errorData")) {
            auto data = ConvexValue::decode(message.value("errorData"));
            if (data)
                error.data = data.value();
        }
        complete(request.call, error);
        requests_.erase(it);
        return std::nullopt;
    }

    auto decoded = ConvexValue::decode(message.contains("result") ? message.value("result") : QJsonValue());
    // The commit timestamp raises maxObservedTimestamp_ even when the result fails to decode.
    if (ts && (!maxObservedTimestamp_ || *ts > *maxObservedTimestamp_))
        maxObservedTimestamp_ = *ts;
    if (!decoded) {
        complete(request.call, decoded.error());
        requests_.erase(it);
        return std::nullopt;
    }
    // An action, or a mutation whose commit is already covered by remote_ (ts 400 while remote_.ts
    // is 500), completes at once.
    if (!isMutation || *ts <= remote_.ts) {
        complete(request.call, decoded.value());
        requests_.erase(it);
        return std::nullopt;
    }
    // Held until a Transition reaches the commit's timestamp (read-your-writes).
    request.status = Request::Status::Completed;
    request.heldResult = decoded.value();
    request.ts = *ts;
    return std::nullopt;
}

// ---- queries --------------------------------------------------------------------------------------------

QJsonObject ConvexSyncClient::addModification(quint32 queryId, const Query& query) const {
    // The argument object is sent wrapped in a one-element array.
    QJsonObject add{{"type", "Add"},
                    {"queryId", double(queryId)},
                    {"udfPath", query.udfPath},
                    {"args", QJsonArray{query.args}}};
    // An undefined journal is left out; a null one is sent as null.
    if (!query.journal.isUndefined())
        add.insert("journal", query.journal);
    return add;
}

void ConvexSyncClient::sendQueryModifications(const QJsonArray& modifications) {
    if (phase_ != Phase::Open)
        return; // the whole set goes out on the next Connect
    send(QJsonObject{{"type", "ModifyQuerySet"},
                     {"baseVersion", double(querySetVersion_)},
                     {"newVersion", double(querySetVersion_ + 1)},
                     {"modifications", modifications}});
    // Advanced only when a modification was actually sent, so baseVersion matches the last version
    // the server saw in this session.
    ++querySetVersion_;
}

std::unique_ptr<ConvexSubscription> ConvexSyncClient::subscribe(const QString& name, const QJsonObject& args,
                                                                ResultHandler onResult,
                                                                ErrorHandler onError) {
    // Subscriber ids are never reused within a client, so a late posted callback cannot reach a
    // newer subscriber.
    const quint64 subscriberId = nextSubscriberId_++;
    // The record exists before any check, so the handle can unsubscribe it in every case.
    subscribers_[subscriberId] = Subscriber{0, std::move(onResult), std::move(onError), false};
    auto handle = std::make_unique<Handle>(this, subscriberId);

    std::optional<ConvexError> refusal;
    if (auto problem = ConvexValue::checkArguments(args))
        refusal = ConvexError{ConvexError::Kind::InvalidArgument, *problem};
    else if (phase_ == Phase::Unusable)
        refusal =
            ConvexError{ConvexError::Kind::Unavailable, QStringLiteral("The deployment URL is not allowed")};
    // A refused subscription is marked ended and gets its error through the posted path, so no
    // callback runs inside subscribe().
    if (refusal) {
        subscribers_[subscriberId].ended = true;
        postError(subscriberId, *refusal);
        return handle;
    }

    const QString udfPath = canonicalUdfPath(name);
    // The same canonical path with the same compact argument JSON shares one query. QJsonObject
    // keeps keys sorted, so {"b":1,"a":2} and {"a":2,"b":1} give one key.
    const QString key =
        udfPath + QLatin1Char('\n') + QString::fromUtf8(QJsonDocument(args).toJson(QJsonDocument::Compact));
    quint32 queryId;
    auto known = queryByKey_.find(key);
    if (known != queryByKey_.end()) {
        queryId = known->second;
    } else {
        queryId = nextQueryId_++;
        Query query;
        query.udfPath = udfPath;
        query.args = args;
        query.key = key;
        queries_[queryId] = query;
        queryByKey_[key] = queryId;
        // Only a new query is sent; while the socket is not open it goes out with the next onOpen.
        sendQueryModifications(QJsonArray{addModification(queryId, query)});
    }
    Query& query = queries_[queryId];
    query.subscribers.push_back(subscriberId);
    subscribers_[subscriberId].queryId = queryId;
    // A later subscriber of a known query gets the cached value at once, still through a posted
    // call.
    if (query.value)
        postResult(subscriberId, *query.value);
    return handle;
}

void ConvexSyncClient::unsubscribe(quint64 subscriberId) {
    auto it = subscribers_.find(subscriberId);
    if (it == subscribers_.end())
        return;
    const bool ended = it->second.ended;
    const quint32 queryId = it->second.queryId;
    subscribers_.erase(it);
    // An ended subscriber is not in any query's list, and its queryId may not name a live query,
    // so only the record is removed.
    if (ended)
        return;
    auto query = queries_.find(queryId);
    if (query == queries_.end())
        return;
    auto& list = query->second.subscribers;
    list.erase(std::remove(list.begin(), list.end(), subscriberId), list.end());
    // When the last subscriber leaves, the query is removed from the deployment.
    if (list.empty())
        removeQuery(queryId);
}

void ConvexSyncClient::removeQuery(quint32 queryId) {
    auto it = queries_.find(queryId);
    if (it == queries_.end())
        return;
    queryByKey_.erase(it->second.key);
    queries_.erase(it);
    sendQueryModifications(QJsonArray{QJsonObject{{"type", "Remove"}, {"queryId", double(queryId)}}});
}

void ConvexSyncClient::failQuery(quint32 queryId, const ConvexError& error) {
    auto it = queries_.find(queryId);
    if (it == queries_.end())
        return;
    // Each subscriber is marked ended before the list is cleared, so its handle's later
    // unsubscribe skips the query.
    for (quint64 subscriberId : it->second.subscribers) {
        auto subscriber = subscribers_.find(subscriberId);
        if (subscriber == subscribers_.end())
            continue;
        subscriber->second.ended = true;
        postError(subscriberId, error);
    }
    it->second.subscribers.clear();
    removeQuery(queryId);
}

void ConvexSyncClient::postResult(quint64 subscriberId, const QJsonValue& value) {
    QPointer<ConvexSyncClient> self(this);
    scheduler_.post([self, subscriberId, value] {
        if (!self)
            return;
        // A result that was on its way when the query failed still arrives, before the error: the error's
        // own posted block clears onResult, so nothing comes after it.
        auto it = self->subscribers_.find(subscriberId);
        if (it == self->subscribers_.end() || !it->second.onResult)
            return;
        auto handler = it->second.onResult; // the handler may end its own subscription
        handler(value);
    });
}

void ConvexSyncClient::postError(quint64 subscriberId, const ConvexError& error) {
    QPointer<ConvexSyncClient> self(this);
    scheduler_.post([self, subscriberId, error] {
        if (!self)
            return;
        auto it = self->subscribers_.find(subscriberId);
        if (it == self->subscribers_.end())
            return;
        // onError runs at most once; clearing onResult drops any result posted after this.
        auto handler = std::exchange(it->second.onError, nullptr);
        it->second.onResult = nullptr;
        if (handler)
            handler(error);
    });
}

// ---- requests -------------------------------------------------------------------------------------------

std::shared_ptr<ConvexSyncClient::CallState>
ConvexSyncClient::startRequest(Request::Kind kind, const QString& name, const QJsonObject& args) {
    // The call state is shared between requests_ and the awaiter. Refusals complete it before
    // anything is stored, so they spend no request id.
    auto call = std::make_shared<CallState>();
    if (auto problem = ConvexValue::checkArguments(args)) {
        complete(call, ConvexError{ConvexError::Kind::InvalidArgument, *problem});
        return call;
    }
    if (phase_ == Phase::Unusable) {
        complete(call, ConvexError{ConvexError::Kind::Unavailable,
                                   QStringLiteral("The deployment URL is not allowed")});
        return call;
    }
    const quint32 requestId = nextRequestId_++;
    Request& request = requests_[requestId];
    request.kind = kind;
    request.udfPath = canonicalUdfPath(name);
    request.args = args;
    request.call = call;
    // When not open, the request waits as NotSent, and onOpen sends it.
    if (phase_ == Phase::Open)
        sendRequest(requestId, request);
    return call;
}

void ConvexSyncClient::sendRequest(quint32 requestId, Request& request) {
    send(QJsonObject{{"type", request.kind == Request::Kind::Mutation ? "Mutation" : "Action"},
                     {"requestId", double(requestId)},
                     {"udfPath", request.udfPath},
                     {"args", QJsonArray{request.args}}});
    // A replay keeps the existing status, so a held Completed mutation stays held.
    if (request.status == Request::Status::NotSent)
        request.status = Request::Status::Sent;
}

void ConvexSyncClient::complete(const std::shared_ptr<CallState>& call, ConvexResult<QJsonValue> result) {
    // A call completes once; any later completion is ignored.
    if (!call || call->done)
        return;
    call->done = true;
    call->result = std::move(result);
    // Without a waiter only the result is stored.
    if (call->waiter) {
        // Resumed from the event loop, after the results delivered with the same message.
        scheduler_.post([handle = std::exchange(call->waiter, {})] { handle.resume(); });
    }
}

void ConvexSyncClient::failSentActions() {
    for (auto it = requests_.begin(); it != requests_.end();) {
        // Only actions already sent fail; NotSent ones are sent on the next open, and mutations
        // are replayed.
        if (it->second.kind == Request::Kind::Action && it->second.status == Request::Status::Sent) {
            complete(it->second.call,
                     ConvexError{ConvexError::Kind::Connection,
                                 QStringLiteral("Connection lost while action was in flight")});
            it = requests_.erase(it);
        } else {
            ++it;
        }
    }
}

QCoro::Task<ConvexResult<QJsonValue>> ConvexSyncClient::mutation(QString name, QJsonObject args) {
    // startRequest may already have completed the call with an InvalidArgument or Unavailable
    // error.
    auto call = startRequest(Request::Kind::Mutation, name, args);
    // A named awaiter: GCC 12 destroys a braced temporary co_await operand twice, which would release the
    // call's state one time too many.
    CallAwaiter awaiter{std::move(call)};
    auto result = co_await awaiter;
    co_return result;
}

QCoro::Task<ConvexResult<QJsonValue>> ConvexSyncClient::action(QString name, QJsonObject args) {
    // The same path as mutation, except that an action is failed, never replayed, when the socket
    // drops.
    auto call = startRequest(Request::Kind::Action, name, args);
    // A named awaiter: GCC 12 destroys a braced temporary co_await operand twice, which would release the
    // call's state one time too many.
    CallAwaiter awaiter{std::move(call)};
    auto result = co_await awaiter;
    co_return result;
}
