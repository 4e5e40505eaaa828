/*
 * A Clerk client whose asynchronous calls count themselves, then co_await Hold, which suspends
 * only while the matching hold flag is set. release hands each suspended coroutine to the
 * scheduler, so held calls finish on a later scheduler run. Session and token events go out
 * through hub_, which subscribers get from events().
 */
#include "Support/FakeClerkClient.h"

void FakeClerkClient::configure(const QString& key, const ClerkOptions& opts) {
    ++configureCalls;
    publishableKey = key;
    options = opts;
}

QCoro::Task<ClerkResult<std::optional<QString>>>
FakeClerkClient::sessionToken(QString templateName, std::chrono::seconds expirationBuffer, bool skipCache) {
    // Recorded before the hold, with the scheduler's time at the call, so a held call is already
    // visible.
    tokenCalls.append(TokenCall{templateName, expirationBuffer, skipCache, scheduler_.now()});
    co_await Hold{&tokenWaiters_, holdTokens};
    // Copies, never the members themselves: QCoro moves out of whatever lvalue a coroutine co_returns.
    if (tokenResults.empty()) {
        // With the queue empty, the default answers every call; queued results answer once each,
        // in order.
        auto result = defaultTokenResult;
        // Only a successful, non-empty token is announced.
        if (announceTokens && result.ok() && result.value())
            hub_.send(ClerkEvent::tokenRefreshed(*result.value()));
        co_return result;
    }
    auto result = tokenResults.front();
    tokenResults.pop_front();
    if (announceTokens && result.ok() && result.value())
        hub_.send(ClerkEvent::tokenRefreshed(*result.value()));
    co_return result;
}

QCoro::Task<ClerkResult<ClerkDone>> FakeClerkClient::signInWithGoogle() {
    ++signInCalls;
    co_await Hold{&signInWaiters_, holdSignIn};
    auto result = signInResult;
    co_return result;
}

QCoro::Task<ClerkResult<ClerkDone>> FakeClerkClient::signOut() {
    ++signOutCalls;
    co_await Hold{&signOutWaiters_, holdSignOut};
    const auto result = signOutResult;
    // The session is cleared only when signing out succeeds, signOutEndsSession is set and a
    // session exists; the e-mail is cleared with it.
    if (result.ok() && signOutEndsSession && currentSession) {
        email.reset();
        setSession(std::nullopt);
    }
    co_return result;
}

std::unique_ptr<ClerkEventStream> FakeClerkClient::events() {
    ++eventsCalls;
    return hub_.subscribe();
}

bool FakeClerkClient::handleCallbackUrl(const QUrl& url) {
    callbackUrls.append(url);
    return true;
}

void FakeClerkClient::setSession(std::optional<ClerkSession> session) {
    // The previous session is kept so that the event carries both the old session and the new one.
    auto old = std::exchange(currentSession, session);
    hub_.send(ClerkEvent::sessionChanged(std::move(old), std::move(session)));
}

void FakeClerkClient::sendSessionChanged(std::optional<ClerkSession> oldSession,
                                         std::optional<ClerkSession> newSession) {
    hub_.send(ClerkEvent::sessionChanged(std::move(oldSession), std::move(newSession)));
}

void FakeClerkClient::sendTokenRefreshed(const QString& token) {
    hub_.send(ClerkEvent::tokenRefreshed(token));
}

ClerkSession FakeClerkClient::session(const QString& id, const QString& status) {
    QJsonObject record{{QStringLiteral("object"), QStringLiteral("session")},
                       {QStringLiteral("id"), id},
                       {QStringLiteral("status"), status}};
    return ClerkSession{id, status, record};
}

void FakeClerkClient::release(Waiters& waiters) {
    // The list is emptied before anything resumes, so calls that arrive later wait for the next
    // release; resuming is posted rather than run here.
    for (auto handle : std::exchange(waiters.handles, {}))
        scheduler_.post([handle] { handle.resume(); });
}
