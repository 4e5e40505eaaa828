#pragma once

#include "ClerkClient/ClerkClient.h"
#include "ConvexClient/ConvexAuthProvider.h"
#include "ConvexClient/ConvexClient.h"
#include "Platform/Scheduler.h"

#include <QPointer>
#include <QString>
#include <deque>
#include <memory>
#include <optional>

// Keeps the backend client signed in with the sign-in service's session.
//
// It is the backend client's token provider: a log-in (interactive or from cache, the same thing here) gives
// the current session's "convex" JWT, which is also the login result. Besides that it runs two tasks on the
// main thread:
//   - the session sync (started once by the Backend): logs the backend client in from cache when the
//     sign-in service gains an active session (a new one, or one that became active), and logs it out when
//     the session disappears;
//   - the token-refresh listener (started by every successful log-in, stopped by log-out): hands the
//     backend client a fresh "convex" token whenever the sign-in service reports refreshed tokens, except
//     when the refreshed token is one the provider fetched itself (that would feed on itself).
// A log-in of the session sync that fails in a way that may pass (the sign-in service unreachable, failing
// or busy) is tried again, with growing pauses and never sooner than the service's Retry-After, for as long
// as that session stays the active one; another session, a sign-out or a success ends it. The same retry
// runs whenever the backend client ends up signed out while the session lasts (the deployment refused the
// tokens, a refresh failed for good), unless the last token request was refused in a way that will not
// pass. It writes one log line when the retrying starts and one when it succeeds. Other failures are not
// shown to the user or logged here; the backend client reports them.
//
// Always made with create(): the tasks refer to the provider weakly, and hold it only between their waits.
class QuillsongConvexAuthProvider final : public ConvexAuthProvider,
                                          public std::enable_shared_from_this<QuillsongConvexAuthProvider> {
public:
    // The provider's own failures. They reach the backend client as a ConvexError of kind Auth whose
    // message is the case's name ("clerkNotLoaded", ...); only clerkNotLoaded may pass. A failed token
    // request of the sign-in service is passed on as an Auth error carrying that error's description, whether
    // it may pass and its Retry-After.
    enum class AuthError { clerkNotLoaded, noActiveSession, tokenNil };
    static QString name(AuthError error);
    static ConvexError error(AuthError error);

    static std::shared_ptr<QuillsongConvexAuthProvider> create(ClerkClient& clerk, Scheduler& scheduler);
    ~QuillsongConvexAuthProvider() override;

    // ---- ConvexAuthProvider ----
    QCoro::Task<ConvexResult<QString>> login(TokenCallback onIdToken) override;
    QCoro::Task<ConvexResult<ConvexDone>> logout() override;
    QCoro::Task<ConvexResult<QString>> loginFromCache(TokenCallback onIdToken) override;
    QString extractIdToken(const QString& loginResult) const override { return loginResult; }

    // The backend client the session sync logs in and out. Held weakly: the client holds the provider.
    // Also watched: signed out while the session lasts, it is logged in again.
    void setClient(ConvexClient* client) {
        client_ = client;
        watchClient();
    }
    // Starts (or restarts) the session sync; returns at once.
    void startSessionSync();

    // "token claims: aud=… iss=… azp=…" for a JWT, or none when its payload is not a base64url JSON object.
    static std::optional<QString> claimsLine(const QString& token);
    // The claims are logged at most once per process; tests start over with this.
    static void resetClaimsLoggingForTesting();

private:
    // A task's handle: cancelling marks it and ends the event stream it waits on.
    struct Job {
        bool cancelled = false;
        std::unique_ptr<ClerkEventStream> stream;
        void cancel() {
            cancelled = true;
            stream.reset();
        }
    };

    QuillsongConvexAuthProvider(ClerkClient& clerk, Scheduler& scheduler)
        : clerk_(clerk), scheduler_(scheduler) {}

    QCoro::Task<ConvexResult<QString>> logIn(TokenCallback onIdToken);
    QCoro::Task<ConvexResult<QString>> fetchToken();
    static void logClaims(const QString& token);
    void setupTokenRefreshListener();
    // The last few tokens this provider fetched; their refresh announcements are its own doing.
    void noteOwnToken(const QString& token);
    bool isOwnToken(const QString& token) const;
    QCoro::Task<> syncSession(std::optional<ClerkSession> oldSession, std::optional<ClerkSession> newSession);

    // The retried log-in of one session.
    struct LoginRetry {
        QString sessionId;
        int failures = 0; // tries that failed so far, the session sync's own included
        bool cancelled = false;
        Scheduler::TimerId timer = Scheduler::NoTimer;
    };
    // The last retry that got through, so that a quick relapse goes on with its pauses.
    struct LoginSuccess {
        QString sessionId;
        int failures = 0;
        Scheduler::Duration at{0};
    };
    // error: the log-in's failure; none when the client was signed out some other way.
    void startLoginRetry(const QString& sessionId, const std::optional<ConvexError>& error);
    void scheduleLoginRetry(const std::shared_ptr<LoginRetry>& retry,
                            std::optional<std::chrono::seconds> retryAfter);
    void watchClient();
    void logInAgainIfSessionLasts();
    void stopLoginRetry();
    static QCoro::Task<> retryLogin(std::weak_ptr<QuillsongConvexAuthProvider> weak,
                                    std::shared_ptr<LoginRetry> retry);

    using JobRunner = QCoro::Task<> (*)(std::weak_ptr<QuillsongConvexAuthProvider>, std::shared_ptr<Job>);
    // Cancels the job in slot and starts run as its replacement, on the main queue.
    void restartJob(std::shared_ptr<Job>& slot, JobRunner run);
    static QCoro::Task<> runSessionSync(std::weak_ptr<QuillsongConvexAuthProvider> weak,
                                        std::shared_ptr<Job> job);
    static QCoro::Task<> runTokenRefresh(std::weak_ptr<QuillsongConvexAuthProvider> weak,
                                         std::shared_ptr<Job> job);

    ClerkClient& clerk_;
    Scheduler& scheduler_;
    TokenCallback onIdToken_;
    std::shared_ptr<Job> tokenRefreshTask_;
    std::shared_ptr<Job> sessionSyncTask_;
    QPointer<ConvexClient> client_;
    std::deque<QString> ownTokens_;
    std::shared_ptr<LoginRetry> loginRetry_;
    std::optional<LoginSuccess> lastSuccess_;
    bool lastFetchRefused_ = false; // the last token request was refused in a way that will not pass
};
