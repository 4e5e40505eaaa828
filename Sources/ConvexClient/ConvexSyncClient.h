#pragma once

#include "ConvexClient/ConvexAuthProvider.h"
#include "ConvexClient/ConvexClient.h"
#include "ConvexClient/ConvexProtocol.h"
#include "Platform/Scheduler.h"

#include <QPointer>
#include <QUrl>

#include <chrono>
#include <coroutine>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QWebSocket;

// The real ConvexClient: the Convex sync protocol over one WebSocket (QWebSocket).
//
// It connects as soon as it is created (without blocking), keeps one session id and one request counter for
// its whole life, and on every new socket sends Connect, its token, the whole query set and every pending
// mutation again; actions in flight when a socket drops fail. Transitions must chain exactly; a message that
// is malformed or breaks the protocol closes the socket with a log line and the client reconnects with
// backoff. It tells the deployment its own client name in a Convex-Client header, so the deployment never
// splits a Transition into chunks. Deployment URLs must be https, except for loopback hosts (development
// and tests), which may use http; the socket follows (wss, or ws on loopback).
//
// The token is refreshed shortly before it expires; a refresh that fails in a way that may pass is tried
// again with backoff (never sooner than the provider's Retry-After) until a fresh token arrives or the
// identity ends. A token the deployment refused, or one that has expired, is never offered again: the socket
// stays closed until a fresh one is here. Three refusals in a row end the identity (Unauthenticated).
//
// Timers and queued deliveries go through the Scheduler, which must outlive the client.
class ConvexSyncClient final : public ConvexClient {
    Q_OBJECT
public:
    struct Options {
        // No message from the deployment for this long (it sends Ping every 15 s when idle): reconnect.
        std::chrono::milliseconds serverInactivity{60000};
        // A token is refreshed this long before it expires. Under the 10 s for which the sign-in service
        // still hands out its cached token, so the refresh gets a new one.
        std::chrono::milliseconds tokenRefreshLeeway{8000};
        // First reconnect delay after the deployment closed the socket or sent something bad; it doubles
        // with every failed attempt (up to 16 s), ±50 % jitter. Overload close reasons start at 3×.
        std::chrono::milliseconds reconnectBackoff{1000};
        // The wall clock in milliseconds since 1970 (for the skew the deployment measures and for token
        // expiry). Empty: the system clock.
        std::function<qint64()> wallClock;
    };

    ConvexSyncClient(const QUrl& deploymentUrl, std::shared_ptr<ConvexAuthProvider> provider,
                     Scheduler& scheduler, Options options, QObject* parent = nullptr);
    ConvexSyncClient(const QUrl& deploymentUrl, std::shared_ptr<ConvexAuthProvider> provider,
                     Scheduler& scheduler, QObject* parent = nullptr)
        : ConvexSyncClient(deploymentUrl, std::move(provider), scheduler, Options{}, parent) {}
    ~ConvexSyncClient() override;

    ConvexAuthState authState() const override { return authState_; }
    std::unique_ptr<ConvexSubscription> subscribe(const QString& name, const QJsonObject& args,
                                                  ResultHandler onResult, ErrorHandler onError) override;
    QCoro::Task<ConvexResult<QJsonValue>> mutation(QString name, QJsonObject args = {}) override;
    QCoro::Task<ConvexResult<QJsonValue>> action(QString name, QJsonObject args = {}) override;
    QCoro::Task<ConvexResult<QString>> loginFromCache() override;
    QCoro::Task<ConvexResult<QString>> login() override;
    QCoro::Task<void> logout() override;

    // The sync URL this client uses (empty when the deployment URL is refused).
    QUrl syncUrl() const { return syncUrl_; }
    // Whether a socket is open right now, and how many have opened so far.
    bool isConnected() const { return phase_ == Phase::Open; }
    int connectionCount() const { return connectionCount_; }

    // The client's name in the Convex-Client header.
    static constexpr const char* ClientName = "quillsong-cpp-0.1.0";

private:
    using Version = ConvexProtocol::Version;
    struct Query {
        QString udfPath;
        QJsonObject args;
        QString key;
        QJsonValue journal = QJsonValue(QJsonValue::Undefined);
        std::optional<QJsonValue> value;
        std::vector<quint64> subscribers;
    };
    struct Subscriber {
        quint32 queryId = 0;
        ResultHandler onResult;
        ErrorHandler onError;
        bool ended = false;
    };
    struct CallState {
        bool done = false;
        std::optional<ConvexResult<QJsonValue>> result;
        std::coroutine_handle<> waiter;
    };
    struct CallAwaiter {
        std::shared_ptr<CallState> call;
        bool await_ready() const noexcept { return call->done; }
        void await_suspend(std::coroutine_handle<> h) noexcept { call->waiter = h; }
        ConvexResult<QJsonValue> await_resume() { return std::move(*call->result); }
    };
    struct Request {
        enum class Kind { Mutation, Action } kind = Kind::Mutation;
        enum class Status { NotSent, Sent, Completed } status = Status::NotSent;
        QString udfPath;
        QJsonObject args;
        std::shared_ptr<CallState> call;
        std::optional<QJsonValue> heldResult; // a mutation's result, held until a Transition covers ts
        quint64 ts = 0;
    };
    enum class Phase { Unusable, Idle, Connecting, Open };
    class Handle;
    friend class Handle;

    // socket
    void connectSocket();
    void onOpen();
    void onText(const QString& text);
    void onServerClosed(QWebSocket* socket);
    // Closes and forgets the socket; `lastCloseReason` goes into the next Connect message.
    void dropSocket(std::optional<QString> lastCloseReason, int initialBackoffMs, bool reconnect);
    void scheduleReconnect(int initialBackoffMs);
    void restartInactivityTimer();
    void protocolError(const QString& reason);
    void send(const QJsonObject& message);

    // server messages; an empty result means the message was fine
    std::optional<QString> handleTransition(const QJsonObject& message);
    std::optional<QString> handleResponse(const QJsonObject& message, bool isMutation);
    std::optional<QString> handleAuthError(const QJsonObject& message);

    // queries
    void sendQueryModifications(const QJsonArray& modifications);
    QJsonObject addModification(quint32 queryId, const Query& query) const;
    void unsubscribe(quint64 subscriberId);
    void removeQuery(quint32 queryId);
    void failQuery(quint32 queryId, const ConvexError& error);
    void postResult(quint64 subscriberId, const QJsonValue& value);
    void postError(quint64 subscriberId, const ConvexError& error);

    // requests
    std::shared_ptr<CallState> startRequest(Request::Kind kind, const QString& name, const QJsonObject& args);
    void sendRequest(quint32 requestId, Request& request);
    void complete(const std::shared_ptr<CallState>& call, ConvexResult<QJsonValue> result);
    void failSentActions();

    // auth
    QCoro::Task<ConvexResult<QString>> logIn(bool fromCache);
    ConvexAuthProvider::TokenCallback tokenCallback();
    void onIdToken(const std::optional<QString>& token);
    void useToken(const QString& token);
    void clearToken();
    // Signed out for good: the token gone, any pending log-in or refresh outdated, Unauthenticated told.
    void endIdentity();
    void sendAuthenticate();
    void setAuthState(ConvexAuthState state);
    void onTokenConfirmed();
    void scheduleRefresh(std::chrono::milliseconds delay);
    // Asks the provider for a fresh token; a failure that may pass is tried again with backoff.
    QCoro::Task<void> refreshToken();
    // The deployment refused the token: the socket stays closed until a fresh one is here.
    void waitForFreshToken();
    void askForFreshToken();
    bool tokenHasExpired() const;
    qint64 wallClockMs() const;

    std::shared_ptr<ConvexAuthProvider> provider_;
    Scheduler& scheduler_;
    Options options_;
    QUrl syncUrl_;
    Phase phase_ = Phase::Idle;
    QWebSocket* socket_ = nullptr;
    bool closeHandshake_ = false; // the current socket is closing with a close frame

    // for the client's life
    QString sessionId_;
    quint32 nextRequestId_ = 0;
    quint32 nextQueryId_ = 0;
    quint64 nextSubscriberId_ = 1;
    int connectionCount_ = 0;
    std::optional<QString> lastCloseReason_;
    std::optional<quint64> maxObservedTimestamp_;
    int retries_ = 0;
    Scheduler::TimerId reconnectTimer_ = Scheduler::NoTimer;
    Scheduler::TimerId inactivityTimer_ = Scheduler::NoTimer;

    // per socket
    quint32 querySetVersion_ = 0;
    quint32 identityVersion_ = 0;
    quint32 identityAtConnect_ = 0;
    bool resyncPending_ = false;
    Version remote_;
    std::optional<qint64> clockSkewMs_;

    std::map<quint32, Query> queries_;
    std::map<QString, quint32> queryByKey_;
    std::map<quint64, Subscriber> subscribers_;
    std::map<quint32, Request> requests_;

    // auth
    ConvexAuthState authState_;
    std::optional<QString> token_;
    quint64 authGeneration_ = 0;
    bool awaitingConfirmation_ = false;
    bool pausedForToken_ = false;                       // no socket until a fresh token is here
    std::optional<Scheduler::Duration> tokenExpiresAt_; // on the scheduler's clock, when the claims say
    std::optional<quint64> refreshing_;                 // the log-in whose token a refresh under way is for
    int refreshFailures_ = 0; // refreshes in a row that failed in a way that may pass
    int rejections_ = 0;
    int sameTokenRetries_ = 0;
    Scheduler::TimerId refreshTimer_ = Scheduler::NoTimer;
};
