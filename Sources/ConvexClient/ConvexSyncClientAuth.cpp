#include "ConvexClient/ConvexSyncClient.h"

#include "ClientCommon/Backoff.h"
#include "ClientCommon/Jwt.h"
#include "Platform/SystemLog.h"

#include <QJsonObject>

#include <algorithm>

// The identity side of the client: log-in and log-out through the provider, the token on the socket, its
// refresh before it expires, and what to do when the deployment refuses it.

namespace {

// Refusals of the token in a row, without an accepted one in between, after which the client gives up.
constexpr int MaxTokenRejections = 3;

} // namespace

std::optional<QString> ConvexSyncClient::handleAuthError(const QJsonObject& message) {
    const auto baseVersion = ConvexProtocol::readU32(message.value("baseVersion"));
    if (!message.value("error").isString() || !baseVersion)
        return QStringLiteral("a malformed AuthError");
    SystemLog::write(QStringLiteral("Convex: the deployment refused the identity token: %1")
                         .arg(message.value("error").toString().left(300)));
    if (!token_ || *baseVersion + 1 < identityVersion_) {
        // Nothing to refresh, or a newer token is already on its way; the deployment closes the socket.
        dropSocket(QStringLiteral("AuthError"), 100, true);
        return std::nullopt;
    }
    ++rejections_;
    if (rejections_ >= MaxTokenRejections) {
        SystemLog::write(
            QStringLiteral("Convex: giving up on the identity token after %1 refusals").arg(rejections_));
        endIdentity();
        dropSocket(std::nullopt, 100, true);
        return std::nullopt;
    }
    waitForFreshToken();
    return std::nullopt;
}

void ConvexSyncClient::endIdentity() {
    ++authGeneration_; // a log-in or refresh still on its way must not bring the token back
    clearToken();
    setAuthState(ConvexAuthState::unauthenticated());
}

void ConvexSyncClient::setAuthState(ConvexAuthState state) {
    authState_ = std::move(state);
    emit authStateChanged(authState_);
}

ConvexAuthProvider::TokenCallback ConvexSyncClient::tokenCallback() {
    QPointer<ConvexSyncClient> self(this);
    return [self](const std::optional<QString>& token) {
        if (self)
            self->onIdToken(token);
    };
}

void ConvexSyncClient::onIdToken(const std::optional<QString>& token) {
    if (!token) {
        if (authState_.kind == ConvexAuthState::Kind::Unauthenticated)
            return;
        endIdentity();
        return;
    }
    if (!authState_.isAuthenticated() || !token_ || *token == *token_)
        return;
    useToken(*token);
}

void ConvexSyncClient::useToken(const QString& token) {
    token_ = token;
    // When it runs out, on the scheduler's clock: a socket opened after that waits for a fresh token.
    const QJsonObject claims = Jwt::payload(token).value_or(QJsonObject());
    const auto left = ConvexProtocol::tokenRefreshDelay(claims, wallClockMs() - clockSkewMs_.value_or(0),
                                                        std::chrono::milliseconds(0));
    tokenExpiresAt_ = left ? std::optional<Scheduler::Duration>(scheduler_.now() + *left) : std::nullopt;
    refreshFailures_ = 0;
    scheduler_.cancel(refreshTimer_);
    refreshTimer_ = Scheduler::NoTimer;
    if (pausedForToken_) {
        pausedForToken_ = false;
        connectSocket(); // sends it
    } else if (phase_ == Phase::Open) {
        sendAuthenticate();
    }
}

bool ConvexSyncClient::tokenHasExpired() const {
    return token_ && tokenExpiresAt_ && scheduler_.now() >= *tokenExpiresAt_;
}

void ConvexSyncClient::clearToken() {
    const bool wasSent = token_.has_value() && phase_ == Phase::Open;
    token_.reset();
    tokenExpiresAt_.reset();
    awaitingConfirmation_ = false;
    rejections_ = 0;
    refreshFailures_ = 0;
    scheduler_.cancel(refreshTimer_);
    refreshTimer_ = Scheduler::NoTimer;
    if (pausedForToken_) {
        // Nothing to wait for any more: the socket comes back without a token.
        pausedForToken_ = false;
        scheduleReconnect(100);
    }
    if (wasSent) {
        send(QJsonObject{
            {"type", "Authenticate"}, {"baseVersion", double(identityVersion_)}, {"tokenType", "None"}});
        ++identityVersion_;
    }
}

void ConvexSyncClient::sendAuthenticate() {
    send(QJsonObject{{"type", "Authenticate"},
                     {"baseVersion", double(identityVersion_)},
                     {"tokenType", "User"},
                     {"value", *token_}});
    ++identityVersion_;
    awaitingConfirmation_ = true;
}

void ConvexSyncClient::onTokenConfirmed() {
    awaitingConfirmation_ = false;
    rejections_ = 0;
    scheduler_.cancel(refreshTimer_);
    refreshTimer_ = Scheduler::NoTimer;
    const QJsonObject claims = Jwt::payload(*token_).value_or(QJsonObject());
    const qint64 serverNowMs = wallClockMs() - clockSkewMs_.value_or(0);
    const auto delay = ConvexProtocol::tokenRefreshDelay(claims, serverNowMs, options_.tokenRefreshLeeway);
    if (!delay)
        return; // not a token we can time; the deployment will say when it expires
    scheduleRefresh(*delay);
}

void ConvexSyncClient::scheduleRefresh(std::chrono::milliseconds delay) {
    scheduler_.cancel(refreshTimer_);
    QPointer<ConvexSyncClient> self(this);
    refreshTimer_ = scheduler_.after(delay, [self] {
        if (self) {
            self->refreshTimer_ = Scheduler::NoTimer;
            self->refreshToken();
        }
    });
}

QCoro::Task<void> ConvexSyncClient::refreshToken() {
    if (refreshing_ == authGeneration_)
        co_return; // the request under way answers for this one too
    QPointer<ConvexSyncClient> self(this);
    const quint64 generation = authGeneration_;
    auto provider = provider_;
    refreshing_ = generation;
    auto result = co_await provider->loginFromCache(tokenCallback());
    if (!self)
        co_return;
    if (self->refreshing_ == generation)
        self->refreshing_.reset();
    // Outdated by a newer log-in, whose own refreshes were never held back by this one.
    if (generation != self->authGeneration_)
        co_return;
    if (!self->authState_.isAuthenticated() || !self->token_)
        co_return;
    if (!result) {
        const ConvexError& error = result.error();
        if (error.mayPass) {
            // The sign-in service is unreachable or busy for now: a passing failure must not end the
            // session, so ask again, and keep the socket waiting meanwhile if the token was refused.
            const auto delay = SignInRetry::delay(self->refreshFailures_++, error.retryAfter);
            SystemLog::write(QStringLiteral("Convex: could not refresh the identity token: %1; trying again "
                                            "in %2 s")
                                 .arg(error.message, QString::number(delay.count() / 1000.0)));
            self->scheduleRefresh(delay);
            co_return;
        }
        SystemLog::write(
            QStringLiteral("Convex: could not refresh the identity token: %1").arg(error.message));
        if (self->pausedForToken_) {
            // The deployment refused the token and no other will come: signed out.
            self->endIdentity();
        }
        co_return; // keep the current token; the deployment says when it runs out
    }
    const QString token = provider->extractIdToken(result.value());
    if (token != *self->token_) {
        self->sameTokenRetries_ = 0;
        self->useToken(token);
        co_return;
    }
    self->refreshFailures_ = 0;
    if (self->pausedForToken_ && !self->tokenHasExpired()) {
        // The sign-in service still stands by the refused token: let the deployment judge it once more.
        self->pausedForToken_ = false;
        self->connectSocket();
        co_return;
    }
    // Still the cached one: ask again shortly, less and less often, so that clocks that disagree about when
    // it expires cannot make this a steady poll.
    self->scheduleRefresh(Backoff{std::chrono::seconds(2), std::chrono::minutes(1), 5}.delay(
        std::min(self->sameTokenRetries_++, 16)));
}

void ConvexSyncClient::waitForFreshToken() {
    // The deployment closes the socket after an AuthError; it opens again once a fresh token is here.
    dropSocket(std::nullopt, 100, false);
    askForFreshToken();
}

void ConvexSyncClient::askForFreshToken() {
    pausedForToken_ = true;
    // A refresh that is failing keeps its own pace; otherwise ask now.
    if (refreshFailures_ == 0 && refreshing_ != authGeneration_) {
        scheduler_.cancel(refreshTimer_);
        refreshTimer_ = Scheduler::NoTimer;
        refreshToken();
    }
}

QCoro::Task<ConvexResult<QString>> ConvexSyncClient::logIn(bool fromCache) {
    QPointer<ConvexSyncClient> self(this);
    const quint64 generation = ++authGeneration_;
    setAuthState(ConvexAuthState::loading());
    auto provider = provider_;
    std::optional<ConvexResult<QString>> result;
    if (fromCache)
        result.emplace(co_await provider->loginFromCache(tokenCallback()));
    else
        result.emplace(co_await provider->login(tokenCallback()));
    if (!self || generation != self->authGeneration_)
        co_return *result; // a newer log-in or log-out took over
    if (!*result) {
        SystemLog::write(QStringLiteral("Convex: log-in failed: %1").arg(result->error().message));
        self->clearToken();
        self->setAuthState(ConvexAuthState::unauthenticated());
        co_return *result;
    }
    self->rejections_ = 0;
    self->sameTokenRetries_ = 0;
    self->useToken(provider->extractIdToken(result->value()));
    self->setAuthState(ConvexAuthState::authenticated(result->value()));
    co_return *result;
}

QCoro::Task<ConvexResult<QString>> ConvexSyncClient::loginFromCache() {
    return logIn(true);
}

QCoro::Task<ConvexResult<QString>> ConvexSyncClient::login() {
    return logIn(false);
}

QCoro::Task<void> ConvexSyncClient::logout() {
    QPointer<ConvexSyncClient> self(this);
    auto provider = provider_;
    auto result = co_await provider->logout();
    if (!self)
        co_return;
    if (!result) {
        SystemLog::write(QStringLiteral("Convex: log-out failed: %1").arg(result.error().message));
        co_return;
    }
    self->endIdentity();
    co_return;
}
