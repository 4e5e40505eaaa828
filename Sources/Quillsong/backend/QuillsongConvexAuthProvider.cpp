#include "Quillsong/backend/QuillsongConvexAuthProvider.h"

#include "ClientCommon/Backoff.h"
#include "ClientCommon/Jwt.h"
#include "Quillsong/engine/Log.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <algorithm>

using namespace std::chrono_literals;

namespace {

const QString convexTemplate = QStringLiteral("convex");
constexpr std::chrono::seconds expirationBuffer = 10s;

// Set by the first attempt to log the claims, successful or not, and never reset in normal use.
bool loggedClaims = false;

QString renderClaim(const QJsonObject& claims, const QString& key) {
    const auto it = claims.constFind(key);
    if (it == claims.constEnd())
        return QStringLiteral("nil");
    const QJsonValue value = it.value();
    if (value.isString())
        return value.toString();
    if (value.isNull())
        return QStringLiteral("null");
    if (value.isBool())
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (value.isDouble())
        return QString::number(value.toDouble(), 'g', 17);
    if (value.isArray())
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
}

} // namespace

QString QuillsongConvexAuthProvider::name(AuthError error) {
    switch (error) {
    case AuthError::clerkNotLoaded:
        return QStringLiteral("clerkNotLoaded");
    case AuthError::noActiveSession:
        return QStringLiteral("noActiveSession");
    case AuthError::tokenNil:
        return QStringLiteral("tokenNil");
    }
    return {};
}

ConvexError QuillsongConvexAuthProvider::error(AuthError error) {
    ConvexError convexError{ConvexError::Kind::Auth, name(error)};
    // The sign-in service finishes loading by itself; the other two need the session to change.
    convexError.mayPass = error == AuthError::clerkNotLoaded;
    return convexError;
}

std::shared_ptr<QuillsongConvexAuthProvider> QuillsongConvexAuthProvider::create(ClerkClient& clerk,
                                                                                 Scheduler& scheduler) {
    return std::shared_ptr<QuillsongConvexAuthProvider>(new QuillsongConvexAuthProvider(clerk, scheduler));
}

QuillsongConvexAuthProvider::~QuillsongConvexAuthProvider() {
    // Only reached once no task holds the provider any more; a task that has not started yet finds it gone.
    if (tokenRefreshTask_)
        tokenRefreshTask_->cancel();
    if (sessionSyncTask_)
        sessionSyncTask_->cancel();
    stopLoginRetry();
}

QCoro::Task<ConvexResult<QString>> QuillsongConvexAuthProvider::login(TokenCallback onIdToken) {
    return logIn(std::move(onIdToken));
}

QCoro::Task<ConvexResult<QString>> QuillsongConvexAuthProvider::loginFromCache(TokenCallback onIdToken) {
    return logIn(std::move(onIdToken));
}

QCoro::Task<ConvexResult<QString>> QuillsongConvexAuthProvider::logIn(TokenCallback onIdToken) {
    const auto self = shared_from_this();
    onIdToken_ = std::move(onIdToken);
    ConvexResult<QString> token = co_await fetchToken();
    if (!token)
        co_return token; // the stored callback stays, and whatever listener ran keeps running
    setupTokenRefreshListener();
    co_return token;
}

QCoro::Task<ConvexResult<ConvexDone>> QuillsongConvexAuthProvider::logout() {
    const auto self = shared_from_this();
    stopLoginRetry();
    if (tokenRefreshTask_)
        tokenRefreshTask_->cancel();
    tokenRefreshTask_.reset();
    onIdToken_ = nullptr;
    // Without a session id: every session of this device ends.
    const ClerkResult<ClerkDone> signedOut = co_await clerk_.signOut();
    if (!signedOut)
        co_return ConvexError{ConvexError::Kind::Auth, signedOut.error().description()};
    // Spelled out: a bare std::monostate would land in QCoro's own "no value yet" slot of the promise.
    co_return ConvexResult<ConvexDone>(ConvexDone{});
}

QCoro::Task<ConvexResult<QString>> QuillsongConvexAuthProvider::fetchToken() {
    if (!clerk_.isLoaded())
        co_return error(AuthError::clerkNotLoaded);
    const std::optional<ClerkSession> session = clerk_.session();
    if (!session || !session->isActive()) {
        lastFetchRefused_ = true;
        co_return error(AuthError::noActiveSession);
    }
    const auto token = co_await clerk_.sessionToken(convexTemplate, expirationBuffer, false);
    if (!token) {
        ConvexError failed{ConvexError::Kind::Auth, token.error().description()};
        failed.mayPass = token.error().mayPass();
        failed.retryAfter = token.error().retryAfter;
        lastFetchRefused_ = !failed.mayPass;
        co_return failed;
    }
    lastFetchRefused_ = !token.value();
    if (!token.value())
        co_return error(AuthError::tokenNil);
    logClaims(*token.value());
    noteOwnToken(*token.value());
    co_return *token.value();
}

std::optional<QString> QuillsongConvexAuthProvider::claimsLine(const QString& token) {
    const QStringList pieces = token.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    if (pieces.size() < 2)
        return std::nullopt;
    // Lenient about empty pieces: this line is a diagnostic, not a check of the token.
    const std::optional<QJsonObject> payload = Jwt::decodePart(pieces[1]);
    if (!payload)
        return std::nullopt;
    const QJsonObject& claims = *payload;
    return QStringLiteral("token claims: aud=") + renderClaim(claims, QStringLiteral("aud")) +
           QStringLiteral(" iss=") + renderClaim(claims, QStringLiteral("iss")) + QStringLiteral(" azp=") +
           renderClaim(claims, QStringLiteral("azp"));
}

void QuillsongConvexAuthProvider::logClaims(const QString& token) {
    if (loggedClaims)
        return;
    loggedClaims = true; // before anything can fail: an undecodable token uses up the one attempt
    if (const auto line = claimsLine(token))
        Log::line(*line);
}

void QuillsongConvexAuthProvider::resetClaimsLoggingForTesting() {
    loggedClaims = false;
}

void QuillsongConvexAuthProvider::restartJob(std::shared_ptr<Job>& slot, JobRunner run) {
    if (slot)
        slot->cancel();
    auto job = std::make_shared<Job>();
    slot = job;
    scheduler_.post([weak = weak_from_this(), job, run] { run(weak, job); });
}

void QuillsongConvexAuthProvider::startSessionSync() {
    restartJob(sessionSyncTask_, &QuillsongConvexAuthProvider::runSessionSync);
}

// Both tasks hold the provider only between their waits. Held across a wait on the provider's own event
// stream, a task would keep the provider alive for ever, and the provider the task.
QCoro::Task<> QuillsongConvexAuthProvider::runSessionSync(std::weak_ptr<QuillsongConvexAuthProvider> weak,
                                                          std::shared_ptr<Job> job) {
    auto provider = weak.lock();
    if (!provider || job->cancelled)
        co_return;
    // Subscribed before the session is read, so a change while the first sync runs arrives as an event.
    job->stream = provider->clerk_.events();
    auto first = provider->syncSession(std::nullopt, provider->clerk_.session());
    provider.reset();
    co_await std::move(first);
    if (job->cancelled)
        co_return;
    while (job->stream) {
        const std::optional<ClerkEvent> event = co_await job->stream->next();
        if (job->cancelled || !event)
            co_return;
        if (event->kind != ClerkEvent::Kind::SessionChanged)
            continue;
        provider = weak.lock();
        if (!provider)
            co_return;
        auto sync = provider->syncSession(event->oldSession, event->newSession);
        provider.reset();
        co_await std::move(sync);
    }
}

QCoro::Task<> QuillsongConvexAuthProvider::syncSession(std::optional<ClerkSession> oldSession,
                                                       std::optional<ClerkSession> newSession) {
    const QPointer<ConvexClient> client = client_;
    if (!client)
        co_return;
    const bool gainedActive = newSession && newSession->isActive() &&
                              (!oldSession || !oldSession->isActive() || oldSession->id != newSession->id);
    if (gainedActive) {
        stopLoginRetry(); // of an earlier session
        const std::weak_ptr<QuillsongConvexAuthProvider> weak = weak_from_this();
        const ConvexResult<QString> result = co_await client->loginFromCache();
        // The client reports a failure; one that may pass is also tried again while the session lasts.
        const auto self = weak.lock();
        if (self && !result && result.error().mayPass)
            startLoginRetry(newSession->id, result.error());
        co_return;
    }
    if (!newSession || !newSession->isActive())
        stopLoginRetry();
    if (oldSession && !newSession)
        co_await client->logout();
}

void QuillsongConvexAuthProvider::startLoginRetry(const QString& sessionId,
                                                  const std::optional<ConvexError>& error) {
    // A sign-out or another session may have come while the log-in was under way.
    const std::optional<ClerkSession> session = clerk_.session();
    if (!session || !session->isActive() || session->id != sessionId)
        return;
    stopLoginRetry();
    loginRetry_ = std::make_shared<LoginRetry>();
    loginRetry_->sessionId = sessionId;
    // Signed out again soon after a retry got through (a deployment that keeps refusing the tokens): the
    // pauses go on growing from where they were, so this never becomes a steady loop.
    const bool soonAfterSuccess = lastSuccess_ && lastSuccess_->sessionId == sessionId &&
                                  scheduler_.now() - lastSuccess_->at < SignInRetry::backoff.ceiling;
    loginRetry_->failures = soonAfterSuccess ? lastSuccess_->failures + 1 : 1;
    if (error)
        Log::line(QStringLiteral("backend log-in failed, trying again while the session lasts: ") +
                  error->message);
    else
        Log::line(QStringLiteral("backend signed out while the session lasts, logging in again"));
    scheduleLoginRetry(loginRetry_, error ? error->retryAfter : std::nullopt);
}

void QuillsongConvexAuthProvider::scheduleLoginRetry(const std::shared_ptr<LoginRetry>& retry,
                                                     std::optional<std::chrono::seconds> retryAfter) {
    const Scheduler::Duration delay = SignInRetry::delay(retry->failures - 1, retryAfter);
    retry->timer = scheduler_.after(delay, [weak = weak_from_this(), retry] {
        retry->timer = Scheduler::NoTimer;
        if (!retry->cancelled)
            retryLogin(weak, retry);
    });
}

void QuillsongConvexAuthProvider::watchClient() {
    if (!client_)
        return;
    QObject::connect(client_.data(), &ConvexClient::authStateChanged, client_.data(),
                     [weak = weak_from_this()](const ConvexAuthState& state) {
                         if (state.kind != ConvexAuthState::Kind::Unauthenticated)
                             return;
                         const auto self = weak.lock();
                         if (!self)
                             return;
                         // Looked at once the client's own report is over: a log-in that failed starts
                         // its retry itself, with the failure's Retry-After.
                         self->scheduler_.post([weak] {
                             if (const auto provider = weak.lock())
                                 provider->logInAgainIfSessionLasts();
                         });
                     });
}

void QuillsongConvexAuthProvider::logInAgainIfSessionLasts() {
    const QPointer<ConvexClient> client = client_;
    if (!client || client->authState().kind != ConvexAuthState::Kind::Unauthenticated)
        return;
    const std::optional<ClerkSession> session = clerk_.session();
    // Signed out by the user (the session is gone then), already at it, or refused in a way that will not
    // pass by trying again.
    if (!clerk_.isLoaded() || !session || !session->isActive() || lastFetchRefused_)
        return;
    if (loginRetry_ && loginRetry_->sessionId == session->id)
        return;
    startLoginRetry(session->id, std::nullopt);
}

void QuillsongConvexAuthProvider::stopLoginRetry() {
    if (!loginRetry_)
        return;
    loginRetry_->cancelled = true;
    scheduler_.cancel(loginRetry_->timer);
    loginRetry_.reset();
}

// Holds the provider for the whole try: its waits (a token request with its deadline, the backend client's
// log-in) end by themselves.
QCoro::Task<> QuillsongConvexAuthProvider::retryLogin(std::weak_ptr<QuillsongConvexAuthProvider> weak,
                                                      std::shared_ptr<LoginRetry> retry) {
    const auto provider = weak.lock();
    if (!provider || retry->cancelled)
        co_return;
    const QPointer<ConvexClient> client = provider->client_;
    const std::optional<ClerkSession> session = provider->clerk_.session();
    if (!client || client->authState().isAuthenticated() || !session || !session->isActive() ||
        session->id != retry->sessionId) {
        // Signed in meanwhile, or the session is not the one this was for: nothing left to retry.
        provider->stopLoginRetry();
        co_return;
    }
    // A token first, and the backend client's log-in only once there is one: each failed log-in of the
    // client reports it signed out again, which the program answers with the sign-in window.
    ConvexResult<QString> result = co_await provider->fetchToken();
    if (retry->cancelled)
        co_return;
    if (result) {
        if (!client)
            co_return;
        result = co_await client->loginFromCache(); // gets the token just fetched from the cache
        if (retry->cancelled)
            co_return;
    }
    if (result) {
        Log::line(QStringLiteral("backend log-in succeeded after %1 failed %2")
                      .arg(retry->failures)
                      .arg(retry->failures == 1 ? QStringLiteral("try") : QStringLiteral("tries")));
        provider->lastSuccess_ = LoginSuccess{retry->sessionId, retry->failures, provider->scheduler_.now()};
        provider->stopLoginRetry();
        co_return;
    }
    if (!result.error().mayPass) {
        provider->stopLoginRetry(); // a refusal that will not pass: only a session change helps now
        co_return;
    }
    ++retry->failures;
    provider->scheduleLoginRetry(retry, result.error().retryAfter);
}

void QuillsongConvexAuthProvider::setupTokenRefreshListener() {
    restartJob(tokenRefreshTask_, &QuillsongConvexAuthProvider::runTokenRefresh);
}

QCoro::Task<> QuillsongConvexAuthProvider::runTokenRefresh(std::weak_ptr<QuillsongConvexAuthProvider> weak,
                                                           std::shared_ptr<Job> job) {
    auto provider = weak.lock();
    if (!provider || job->cancelled)
        co_return;
    job->stream = provider->clerk_.events();
    provider.reset();
    while (job->stream) {
        const std::optional<ClerkEvent> event = co_await job->stream->next();
        if (job->cancelled || !event)
            co_return;
        if (event->kind != ClerkEvent::Kind::TokenRefreshed)
            continue;
        provider = weak.lock();
        if (!provider)
            co_return;
        // The announcement of a token this provider fetched itself is no news. Answered with another
        // request, a short-lived token would make every fetch announce the next one, without end.
        const bool own = provider->isOwnToken(event->token);
        // The event's own token is for the default template; ask for ours.
        const std::optional<ClerkSession> session = provider->clerk_.session();
        if (own || !session || !session->isActive()) {
            provider.reset();
            continue;
        }
        auto request = provider->clerk_.sessionToken(convexTemplate, expirationBuffer, false);
        provider.reset();
        const auto token = co_await std::move(request);
        if (!token || !token.value())
            continue;
        provider = weak.lock();
        if (!provider)
            co_return;
        provider->noteOwnToken(*token.value());
        // Checked now, not before the request: after a log-out there is none, after a newer log-in it is
        // that log-in's callback.
        if (provider->onIdToken_)
            provider->onIdToken_(*token.value());
        provider.reset();
    }
}

void QuillsongConvexAuthProvider::noteOwnToken(const QString& token) {
    if (isOwnToken(token))
        return;
    ownTokens_.push_back(token);
    while (ownTokens_.size() > 4)
        ownTokens_.pop_front();
}

bool QuillsongConvexAuthProvider::isOwnToken(const QString& token) const {
    return !token.isEmpty() && std::find(ownTokens_.begin(), ownTokens_.end(), token) != ownTokens_.end();
}
