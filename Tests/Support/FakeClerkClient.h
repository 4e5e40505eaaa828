#pragma once

#include "ClerkClient/ClerkClient.h"

#include <QList>
#include <coroutine>
#include <deque>

// A ClerkClient whose state and answers the test sets, for the Backend's and the token provider's unit tests.
//
//   FakeClerkClient clerk(scheduler);
//   clerk.loaded = true;
//   clerk.setSession(FakeClerkClient::activeSession("sess_1")); // sends SessionChanged(old, new)
//   clerk.tokenResults.push_back(std::optional<QString>("jwt-1"));
//       // the next sessionToken() answer; when the queue is empty, defaultTokenResult answers
//   clerk.signInResult = ClerkError::userCancel();
//   clerk.holdSignIn = true;  ... clerk.releaseSignIn();         // keeps signInWithGoogle() waiting
//   clerk.sendTokenRefreshed("jwt-2");
//
// Events reach subscribers through posted blocks: run the scheduler (runUntilIdle) to deliver them.
// A successful signOut() with signOutEndsSession set clears the session (sending SessionChanged(old, none)),
// as the real client does.
class FakeClerkClient final : public ClerkClient {
public:
    explicit FakeClerkClient(Scheduler& scheduler) : scheduler_(scheduler), hub_(scheduler) {}

    void configure(const QString& publishableKey, const ClerkOptions& options = {}) override;
    bool isLoaded() const override { return loaded; }
    std::optional<ClerkSession> session() const override { return currentSession; }
    std::optional<QString> primaryEmail() const override { return email; }
    QCoro::Task<ClerkResult<std::optional<QString>>>
    sessionToken(QString templateName, std::chrono::seconds expirationBuffer, bool skipCache) override;
    QCoro::Task<ClerkResult<ClerkDone>> signInWithGoogle() override;
    QCoro::Task<ClerkResult<ClerkDone>> signOut() override;
    std::unique_ptr<ClerkEventStream> events() override;
    bool handleCallbackUrl(const QUrl& url) override;

    // --- what the test sets ---
    bool loaded = false;
    std::optional<ClerkSession> currentSession;
    std::optional<QString> email;
    std::deque<ClerkResult<std::optional<QString>>> tokenResults;
    ClerkResult<std::optional<QString>> defaultTokenResult = std::optional<QString>();
    ClerkResult<ClerkDone> signInResult = ClerkDone{};
    ClerkResult<ClerkDone> signOutResult = ClerkDone{};
    bool signOutEndsSession = true;
    bool holdSignIn = false;  // signInWithGoogle() waits for releaseSignIn()
    bool holdSignOut = false; // signOut() waits for releaseSignOut()
    bool holdTokens = false;  // sessionToken() waits for releaseTokens()
    // Every token sessionToken() hands out is announced with TokenRefreshed, as the real client does for a
    // token it fetched from the network.
    bool announceTokens = false;

    // Replaces the session and sends SessionChanged(previous, session).
    void setSession(std::optional<ClerkSession> session);
    void sendSessionChanged(std::optional<ClerkSession> oldSession, std::optional<ClerkSession> newSession);
    void sendTokenRefreshed(const QString& token);
    void releaseSignIn() { release(signInWaiters_); }
    void releaseSignOut() { release(signOutWaiters_); }
    void releaseTokens() { release(tokenWaiters_); }

    static ClerkSession activeSession(const QString& id) { return session(id, QStringLiteral("active")); }
    static ClerkSession session(const QString& id, const QString& status);

    // --- what the test reads ---
    struct TokenCall {
        QString templateName;
        std::chrono::seconds expirationBuffer;
        bool skipCache;
        Scheduler::Duration at; // the scheduler's time of the call
    };
    int configureCalls = 0;
    QString publishableKey;
    ClerkOptions options;
    QList<TokenCall> tokenCalls;
    int signInCalls = 0;
    int signOutCalls = 0;
    int eventsCalls = 0;
    QList<QUrl> callbackUrls;

private:
    struct Waiters {
        std::vector<std::coroutine_handle<>> handles;
    };
    struct Hold {
        Waiters* waiters;
        bool held;
        bool await_ready() const noexcept { return !held; }
        void await_suspend(std::coroutine_handle<> handle) { waiters->handles.push_back(handle); }
        void await_resume() const noexcept {}
    };
    void release(Waiters& waiters);

    Scheduler& scheduler_;
    ClerkEventHub hub_;
    Waiters signInWaiters_, signOutWaiters_, tokenWaiters_;
};
