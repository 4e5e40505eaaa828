#pragma once

#include "ClerkClient/ClerkClient.h"
#include "ClerkClient/ClerkSessionTokenCache.h"
#include "Platform/Scheduler.h"
#include "Platform/SecretStore.h"
#include "Platform/Workspace.h"

#include <QByteArray>
#include <QJsonObject>
#include <QUrlQuery>
#include <map>
#include <memory>

// The real ClerkClient: Clerk's Frontend API for native applications over HTTPS (plain HTTP only to a
// loopback address, for development and tests).
//
// - The Frontend API host comes from the publishable key ("pk_test_"/"pk_live_" + base64 of "<host>$");
//   ClerkOptions::baseUrlOverride replaces it.
// - The client token travels in the Authorization header; every answer may carry a new one, which is kept
//   in the SecretStore (service = ClerkOptions::keychainService, account "clientToken") and never written
//   to a file or a log line. An answer whose Authorization header is empty (or just "Bearer") drops it.
// - Google sign-in: create the sign-in (strategy oauth_google, the redirect URL), open the verification URL
//   through the Workspace (a desktop that cannot open it ends the sign-in at once), wait for the callback
//   URL (handleCallbackUrl: only the redirect URL, any query), complete the sign-in with the
//   rotating token nonce, or, when the Google account has no user yet, transfer to a sign-up.
// - Session tokens are cached per session and template; the expiry is measured on the scheduler's clock from
//   the moment a token arrives, using the token's own lifetime (exp − iat), so a wrong system clock on
//   either side does not make every token look stale or fresh.
// - While a session is active, it is checked every ClerkOptions::sessionPollInterval: a default session
//   token is asked for (from the cache unless it is close to expiry); a request that the service refuses
//   for the session's sake reloads the client record, which reports a session that ended elsewhere.
// - Requests for one session token are spaced at least a second apart, more (up to a minute) while they
//   keep coming as soon as they are allowed; a token that can be kept brings the spacing back to a second,
//   and the spacing never holds a request back past the point where the token in hand is about to expire.
//   Every request has a deadline (ClerkOptions::requestTimeout) for the whole exchange, not only for silence.
// - Every request is one HTTP/1.1 exchange on a connection of its own (ClerkHttpExchange.h). An answer
//   larger than a megabyte (announced so in its headers, or found so as it arrives, whatever its framing) is
//   dropped without reading more of it and fails as unreadable (InvalidResponse), as does a session token
//   that is not a JWT of sane size: neither is kept nor handed on.
//
// Diagnostics go to SystemLog (errors only). No log line holds a token, the client token, a nonce or a URL
// with a query.
class ClerkFrontendClient final : public ClerkClient {
public:
    ClerkFrontendClient(Scheduler& scheduler, SecretStore& secrets, Workspace& workspace);
    ~ClerkFrontendClient() override;

    void configure(const QString& publishableKey, const ClerkOptions& options = {}) override;
    bool isLoaded() const override { return loaded_; }
    std::optional<ClerkSession> session() const override { return session_; }
    std::optional<QString> primaryEmail() const override { return email_; }
    QCoro::Task<ClerkResult<std::optional<QString>>>
    sessionToken(QString templateName, std::chrono::seconds expirationBuffer, bool skipCache) override;
    QCoro::Task<ClerkResult<ClerkDone>> signInWithGoogle() override;
    QCoro::Task<ClerkResult<ClerkDone>> signOut() override;
    std::unique_ptr<ClerkEventStream> events() override { return hub_.subscribe(); }
    bool handleCallbackUrl(const QUrl& url) override;

    // The Frontend API base URL a publishable key names: https://<host>, or http://<host> for a loopback
    // host (127.0.0.1:PORT, [::1]:PORT, localhost:PORT). Empty for a key that is not valid.
    static QUrl frontendApiUrl(const QString& publishableKey);
    // Whether a URL may be used for the service or opened as its verification page: https, or http to a
    // loopback address.
    static bool isAllowedServiceUrl(const QUrl& url);

    // The Secret Service account name of the client token.
    static inline const QString clientTokenAccount = QStringLiteral("clientToken");

private:
    struct Response {
        int status = 0;
        bool transportFailed = false;
        QJsonObject body;
        bool bodyIsJson = false;
        bool oversized = false;                         // cut off at the size limit, unread
        std::optional<std::chrono::seconds> retryAfter; // the answer's Retry-After, when it had one
        // Arrived, a success status, and a JSON object to read; anything else goes to errorOf().
        bool isJsonSuccess() const { return !transportFailed && status < 300 && bodyIsJson; }
    };
    struct InFlightToken;
    struct Pause;
    // When the last request for a session token went out, and how often in a row one came too soon.
    struct TokenPace {
        Scheduler::Duration last{0};
        int streak = 0;
    };
    struct PendingSignIn;
    // Opens once; everything waiting is resumed from a posted block.
    struct Latch {
        bool open = false;
        std::vector<std::coroutine_handle<>> waiters;

        void release(Scheduler& scheduler) {
            open = true;
            for (auto handle : std::exchange(waiters, {}))
                scheduler.post([handle] { handle.resume(); });
        }
        struct Awaiter {
            Latch* latch;
            bool await_ready() const noexcept { return latch->open; }
            void await_suspend(std::coroutine_handle<> handle) { latch->waiters.push_back(handle); }
            void await_resume() const noexcept {}
        };
        Awaiter wait() { return Awaiter{this}; }
    };

    QCoro::Task<Response> send(QByteArray method, QString path, QUrlQuery query = {}, QUrlQuery form = {},
                               bool withBody = false);
    ClerkError errorOf(const Response& response) const;
    static ClerkError unreadableAnswer();
    void takeAuthorizationHeader(const QByteArray& sentToken, const QByteArray& value, bool present);

    QCoro::Task<> start(std::shared_ptr<bool> alive);
    QCoro::Task<std::optional<ClerkError>> reloadClient();
    void scheduleLoadRetry();
    QCoro::Task<ClerkResult<QString>> fetchToken(QString sessionId, QString templateName);
    Scheduler::Duration tokenRequestWait(const QString& key, std::optional<Scheduler::Duration> cachedExpiry,
                                         std::chrono::seconds expirationBuffer) const;
    void noteTokenRequest(const QString& key);

    // The Google sign-in (ClerkGoogleSignIn.cpp), in its three phases: the sign-in record and the page to
    // open, the browser's answer (the callback URL), and the sign-in completed from that answer.
    QCoro::Task<ClerkResult<ClerkDone>> runGoogleSignIn(std::shared_ptr<PendingSignIn> pending);
    QCoro::Task<ClerkResult<QUrl>> createGoogleSignIn(std::shared_ptr<PendingSignIn> pending);
    QCoro::Task<ClerkResult<QUrl>> waitForBrowser(std::shared_ptr<PendingSignIn> pending, QUrl page);
    QCoro::Task<ClerkResult<ClerkDone>> completeGoogleSignIn(std::shared_ptr<PendingSignIn> pending,
                                                             QUrl callbackUrl);
    QCoro::Task<ClerkResult<ClerkDone>> finishSignIn(const Response& response, std::shared_ptr<bool> alive);
    QCoro::Task<ClerkResult<ClerkDone>> transferToSignUp(std::shared_ptr<bool> alive);
    void cancelSignInTimer();

    void applyClient(const QJsonValue& client);
    void setClientToken(const QString& token);
    QCoro::Task<> writeSecret(std::shared_ptr<bool> alive);
    void noteSecretsUnavailable();

    void updatePolling();
    QCoro::Task<> poll(std::shared_ptr<bool> alive);

    Scheduler& scheduler_;
    SecretStore& secrets_;
    Workspace& workspace_;
    ClerkEventHub hub_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    ClerkOptions options_;
    bool configured_ = false;
    QUrl baseUrl_;
    std::unique_ptr<Latch> restored_; // the stored client token has been looked up

    QString clientToken_;
    std::optional<QString> secretWanted_;
    bool secretWriting_ = false;
    bool secretsUnavailableLogged_ = false;

    bool loaded_ = false;
    bool loading_ = false;
    int loadFailures_ = 0;
    std::optional<QJsonObject> client_;
    std::optional<ClerkSession> session_;
    std::optional<QString> email_;

    ClerkSessionTokenCache tokens_;
    std::map<QString, std::shared_ptr<InFlightToken>> inFlight_;
    std::map<QString, TokenPace> tokenPace_;

    std::shared_ptr<PendingSignIn> signIn_;

    Scheduler::TimerId pollTimer_ = Scheduler::NoTimer;
    bool polling_ = false;
    int pollFailures_ = 0;
    Scheduler::TimerId loadRetryTimer_ = Scheduler::NoTimer;
};
