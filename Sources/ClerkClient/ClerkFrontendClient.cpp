#include "ClerkClient/ClerkFrontendClient.h"

#include "ClerkClient/ClerkHttpExchange.h"
#include "ClerkClient/ClerkJson.h"
#include "ClientCommon/Backoff.h"
#include "ClientCommon/RetryAfter.h"
#include "ClientCommon/TransportSafety.h"
#include "Platform/SystemLog.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QPointer>
#include <QRegularExpression>
#include <algorithm>

using namespace std::chrono_literals;
using ClerkJson::encodedId;
using ClerkJson::objectAt;
using ClerkJson::stringAt;

namespace {

const QByteArray apiVersion = QByteArrayLiteral("2026-05-12");
constexpr auto maxBackoff = std::chrono::milliseconds(60s);
// The least time between two requests for the same session token, growing while they keep coming.
constexpr Backoff tokenRequestSpacing{1s, maxBackoff, 6};
// The service's answers are a few kilobytes; anything past this is not an answer to read, and is not kept.
constexpr qint64 maxAnswerBytes = 1024 * 1024;
// Session tokens are a kilobyte or two; the backend receives them whole on every connection.
constexpr qsizetype maxSessionTokenBytes = 16 * 1024;

// A compact JWS: three base64url parts (header, claims, signature), of a size a token can sanely have.
bool isSaneSessionToken(const QString& token) {
    static const QRegularExpression compactJws(QRegularExpression::anchoredPattern(
        QStringLiteral("[A-Za-z0-9_-]+\\.[A-Za-z0-9_-]+\\.[A-Za-z0-9_-]+")));
    return token.size() <= maxSessionTokenBytes && compactJws.match(token).hasMatch();
}

std::optional<ClerkSession> currentSessionOf(const std::optional<QJsonObject>& client) {
    if (!client)
        return std::nullopt;
    const QJsonValue lastActive = client->value(QLatin1String("last_active_session_id"));
    if (!lastActive.isString())
        return std::nullopt;
    for (const QJsonValue& value : client->value(QLatin1String("sessions")).toArray()) {
        const QJsonObject record = value.toObject();
        if (stringAt(record, "id") == lastActive.toString() && !lastActive.toString().isEmpty())
            return ClerkSession{stringAt(record, "id"), stringAt(record, "status"), record};
    }
    return std::nullopt;
}

std::optional<QString> primaryEmailOf(const std::optional<ClerkSession>& session) {
    if (!session)
        return std::nullopt;
    const QJsonObject user = objectAt(session->record, "user");
    const QString primaryId = stringAt(user, "primary_email_address_id");
    if (primaryId.isEmpty())
        return std::nullopt;
    for (const QJsonValue& value : user.value(QLatin1String("email_addresses")).toArray()) {
        const QJsonObject address = value.toObject();
        if (stringAt(address, "id") == primaryId && !stringAt(address, "email_address").isEmpty())
            return stringAt(address, "email_address");
    }
    return std::nullopt;
}

// The exchange is deleted from the event loop: it may be the one that resumed the coroutine.
struct DeleteLater {
    void operator()(QObject* object) const { object->deleteLater(); }
};

QString pathForLog(const QString& path) {
    // Paths hold only resource ids; queries (nonces) are never part of them.
    return QStringLiteral("/v1") + path;
}

} // namespace

// --- small awaitables -------------------------------------------------------------------------------------

// One network fetch of a session token that later callers for the same session and template join.
struct ClerkFrontendClient::InFlightToken {
    bool done = false;
    ClerkResult<QString> result;
    std::vector<std::coroutine_handle<>> waiters;

    struct Awaiter {
        InFlightToken* fetch; // the caller keeps the fetch alive while it waits
        bool await_ready() const noexcept { return fetch->done; }
        void await_suspend(std::coroutine_handle<> handle) { fetch->waiters.push_back(handle); }
        void await_resume() const noexcept {}
    };
};

// Resumes the awaiting coroutine after a delay on the scheduler. Owns nothing (see the GCC 12 note in
// ClerkClient.h).
struct ClerkFrontendClient::Pause {
    Scheduler* scheduler;
    Scheduler::Duration delay;
    bool await_ready() const noexcept { return delay.count() <= 0; }
    void await_suspend(std::coroutine_handle<> handle) {
        scheduler->after(delay, [handle] { handle.resume(); });
    }
    void await_resume() const noexcept {}
};

// --- construction and configuration ---------------------------------------------------------------------

ClerkFrontendClient::ClerkFrontendClient(Scheduler& scheduler, SecretStore& secrets, Workspace& workspace)
    : scheduler_(scheduler), secrets_(secrets), workspace_(workspace), hub_(scheduler),
      restored_(std::make_unique<Latch>()) {}

ClerkFrontendClient::~ClerkFrontendClient() {
    *alive_ = false;
    scheduler_.cancel(pollTimer_);
    scheduler_.cancel(loadRetryTimer_);
    cancelSignInTimer();
}

QUrl ClerkFrontendClient::frontendApiUrl(const QString& publishableKey) {
    const QString key = publishableKey.trimmed();
    QString encoded;
    if (key.startsWith(QLatin1String("pk_test_")) || key.startsWith(QLatin1String("pk_live_")))
        encoded = key.mid(8);
    if (encoded.isEmpty())
        return {};
    // Keys are plain or URL-safe base64, with or without padding.
    QByteArray data = encoded.toLatin1();
    data.replace('-', '+').replace('_', '/');
    while (data.size() % 4 != 0)
        data.append('=');
    const auto decoded = QByteArray::fromBase64Encoding(data, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return {};
    const QString text = QString::fromUtf8(*decoded);
    if (!text.endsWith(QLatin1Char('$')) || text.count(QLatin1Char('$')) != 1)
        return {};
    const QString hostAndPort = text.chopped(1);
    static const QRegularExpression allowed(
        QStringLiteral("^[A-Za-z0-9.\\-]+(:[0-9]{1,5})?$|^\\[[0-9A-Fa-f:.]+\\](:[0-9]{1,5})?$"));
    if (!allowed.match(hostAndPort).hasMatch())
        return {};
    QUrl url(QStringLiteral("https://") + hostAndPort);
    if (!url.isValid() || url.host().isEmpty())
        return {};
    if (TransportSafety::isLoopbackHost(url.host()))
        url.setScheme(QStringLiteral("http"));
    return url;
}

bool ClerkFrontendClient::isAllowedServiceUrl(const QUrl& url) {
    return TransportSafety::isSecureOrLoopback(url);
}

void ClerkFrontendClient::configure(const QString& publishableKey, const ClerkOptions& options) {
    if (configured_) {
        SystemLog::write(
            QStringLiteral("Clerk client configured twice; the second configuration is ignored"));
        return;
    }
    options_ = options;
    baseUrl_ = options.baseUrlOverride.isEmpty() ? frontendApiUrl(publishableKey) : options.baseUrlOverride;
    if (baseUrl_.isEmpty()) {
        SystemLog::write(QStringLiteral("Clerk publishable key is not valid; sign-in is unavailable"));
        return;
    }
    if (!isAllowedServiceUrl(baseUrl_)) {
        SystemLog::write(
            QStringLiteral("Clerk Frontend API URL must use https (plain http only to a loopback "
                           "address); sign-in is unavailable"));
        baseUrl_.clear();
        return;
    }
    configured_ = true;
    (void)start(alive_);
}

// --- requests ---------------------------------------------------------------------------------------------

QCoro::Task<ClerkFrontendClient::Response>
ClerkFrontendClient::send(QByteArray method, QString path, QUrlQuery query, QUrlQuery form, bool withBody) {
    auto alive = alive_;
    QUrl url = baseUrl_;
    QString prefix = url.path();
    while (prefix.endsWith(QLatin1Char('/')))
        prefix.chop(1);
    url.setPath(prefix + QStringLiteral("/v1") + path, QUrl::TolerantMode);
    query.addQueryItem(QStringLiteral("_is_native"), QStringLiteral("true"));
    url.setQuery(query);

    ClerkHttpExchange::Headers headers{
        {"Accept", "application/json"}, {"Clerk-API-Version", apiVersion}, {"x-mobile", "0"}};
    const QByteArray sentToken = clientToken_.toUtf8();
    if (!sentToken.isEmpty())
        headers.append({QByteArray("Authorization"), sentToken});
    QByteArray body;
    if (withBody) {
        headers.append({QByteArray("Content-Type"), QByteArray("application/x-www-form-urlencoded")});
        body = form.toString(QUrl::FullyEncoded).toUtf8();
    }
    // What this process reads of an answer is bounded whatever its framing: one that announces more than
    // the limit is dropped at its headers, any other as soon as what arrived passes the limit.
    const std::unique_ptr<ClerkHttpExchange, DeleteLater> exchange(
        new ClerkHttpExchange(method, url, std::move(headers), std::move(body), maxAnswerBytes));
    // The whole exchange has a deadline, not only silence: a server sending one byte a second would
    // otherwise hold the request, and everyone sharing it, for ever.
    const Scheduler::TimerId deadline =
        scheduler_.after(options_.requestTimeout, [exchange = QPointer<ClerkHttpExchange>(exchange.get()),
                                                   seconds = options_.requestTimeout.count() / 1000.0] {
            if (exchange && !exchange->isFinished())
                exchange->abort(QStringLiteral("no complete answer within %1 s").arg(seconds));
        });
    exchange->start();
    co_await exchange->done();
    Response response;
    if (!*alive) {
        response.transportFailed = true;
        co_return response;
    }
    scheduler_.cancel(deadline);
    const ClerkHttpExchange::Answer& answer = exchange->answer();
    response.status = answer.status;
    if (answer.oversized) {
        // Nothing of it is taken, not even a new client token from its headers.
        response.oversized = true;
        SystemLog::write(QStringLiteral("Clerk request failed: %1 %2: HTTP %3 answer larger than %4 bytes%5")
                             .arg(QString::fromLatin1(method), pathForLog(path),
                                  QString::number(response.status), QString::number(maxAnswerBytes),
                                  answer.announcedTooLong
                                      ? QStringLiteral(" (%1 announced, dropped at the headers)")
                                            .arg(*answer.announcedTooLong)
                                      : QString()));
        co_return response;
    }
    if (answer.transportFailed) {
        response.status = 0;
        response.transportFailed = true;
        SystemLog::write(QStringLiteral("Clerk request failed: %1 %2: %3")
                             .arg(QString::fromLatin1(method), pathForLog(path), answer.error));
        co_return response;
    }
    takeAuthorizationHeader(sentToken, answer.header("Authorization"), answer.hasHeader("Authorization"));
    response.retryAfter = RetryAfter::parse(answer.header("Retry-After"), QDateTime::currentDateTimeUtc());
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(answer.body, &parseError);
    response.bodyIsJson = parseError.error == QJsonParseError::NoError && document.isObject();
    response.body = document.object();
    if (response.status >= 400 || !response.bodyIsJson) {
        const QString code =
            stringAt(response.body.value(QLatin1String("errors")).toArray().first().toObject(), "code");
        SystemLog::write(QStringLiteral("Clerk request failed: %1 %2: HTTP %3%4")
                             .arg(QString::fromLatin1(method), pathForLog(path),
                                  QString::number(response.status),
                                  code.isEmpty() ? QString() : QStringLiteral(" ") + code));
    }
    co_return response;
}

ClerkError ClerkFrontendClient::errorOf(const Response& response) const {
    if (response.oversized)
        return unreadableAnswer();
    if (response.transportFailed)
        return ClerkError::client(ClerkError::Network,
                                  QStringLiteral("The sign-in service could not be reached."));
    if (response.status >= 400) {
        const QJsonObject first = response.body.value(QLatin1String("errors")).toArray().first().toObject();
        QString message = stringAt(first, "long_message");
        if (message.isEmpty())
            message = stringAt(first, "message");
        if (message.isEmpty())
            message =
                QStringLiteral("The sign-in service answered with HTTP status %1.").arg(response.status);
        return ClerkError{ClerkError::apiDomain, response.status, message, stringAt(first, "code"),
                          response.retryAfter};
    }
    return unreadableAnswer();
}

ClerkError ClerkFrontendClient::unreadableAnswer() {
    return ClerkError::client(ClerkError::InvalidResponse,
                              QStringLiteral("The sign-in service sent an answer that could not be read."));
}

void ClerkFrontendClient::takeAuthorizationHeader(const QByteArray& sentToken, const QByteArray& value,
                                                  bool present) {
    if (!present)
        return;
    // An answer to a request made with an older token must not undo a newer one stored meanwhile.
    if (sentToken != clientToken_.toUtf8())
        return;
    const QString token = QString::fromUtf8(value).trimmed();
    if (token.isEmpty() || token.compare(QLatin1String("Bearer"), Qt::CaseInsensitive) == 0) {
        // The service dropped this device's client: forget the token and everything it named.
        setClientToken({});
        applyClient(QJsonValue::Null);
        return;
    }
    if (token != clientToken_)
        setClientToken(token);
}

// --- the client token in the Secret Service --------------------------------------------------------------

void ClerkFrontendClient::setClientToken(const QString& token) {
    clientToken_ = token;
    if (options_.keychainService.isEmpty())
        return;
    secretWanted_ = token;
    if (!secretWriting_)
        writeSecret(alive_);
}

QCoro::Task<> ClerkFrontendClient::writeSecret(std::shared_ptr<bool> alive) {
    secretWriting_ = true;
    // Writes run one at a time; the last token wanted is the one that ends up stored.
    while (secretWanted_) {
        const QString wanted = *std::exchange(secretWanted_, std::nullopt);
        // A named task, not a temporary: GCC 12 mishandles temporaries awaited inside loops.
        auto write = wanted.isEmpty() ? secrets_.remove(options_.keychainService, clientTokenAccount)
                                      : secrets_.save(options_.keychainService, clientTokenAccount, wanted);
        const SecretStore::Status status = co_await std::move(write);
        if (!*alive)
            co_return;
        if (status == SecretStore::Status::Unavailable)
            noteSecretsUnavailable();
    }
    secretWriting_ = false;
}

void ClerkFrontendClient::noteSecretsUnavailable() {
    if (secretsUnavailableLogged_)
        return;
    secretsUnavailableLogged_ = true;
    SystemLog::write(
        QStringLiteral("No Secret Service available: the sign-in will not be remembered after this run"));
}

// --- loading ----------------------------------------------------------------------------------------------

QCoro::Task<> ClerkFrontendClient::start(std::shared_ptr<bool> alive) {
    if (!options_.keychainService.isEmpty()) {
        const SecretStore::Lookup lookup =
            co_await secrets_.load(options_.keychainService, clientTokenAccount);
        if (!*alive)
            co_return;
        if (lookup.status == SecretStore::Status::Ok && clientToken_.isEmpty())
            clientToken_ = lookup.secret;
        else if (lookup.status == SecretStore::Status::Unavailable)
            noteSecretsUnavailable();
    }
    restored_->release(scheduler_);
    if (!loaded_ && !loading_)
        co_await reloadClient();
}

QCoro::Task<std::optional<ClerkError>> ClerkFrontendClient::reloadClient() {
    auto alive = alive_;
    loading_ = true;
    const Response response = co_await send("GET", QStringLiteral("/client"));
    if (!*alive)
        co_return std::nullopt;
    loading_ = false;
    if (!response.isJsonSuccess()) {
        const ClerkError error = errorOf(response);
        if (!loaded_)
            scheduleLoadRetry();
        co_return error;
    }
    // A client the service does not know (any more) comes back as null: no client, no session.
    applyClient(response.body.value(QLatin1String("response")));
    loaded_ = true;
    loadFailures_ = 0;
    scheduler_.cancel(std::exchange(loadRetryTimer_, Scheduler::NoTimer));
    co_return std::nullopt;
}

void ClerkFrontendClient::scheduleLoadRetry() {
    if (loadRetryTimer_ != Scheduler::NoTimer)
        return;
    ++loadFailures_;
    const auto delay = Backoff{1s, maxBackoff, 6}.delay(loadFailures_ - 1);
    loadRetryTimer_ = scheduler_.after(delay, [this] {
        loadRetryTimer_ = Scheduler::NoTimer;
        if (!loaded_ && !loading_)
            reloadClient();
    });
}

// --- the client record and the current session -----------------------------------------------------------

void ClerkFrontendClient::applyClient(const QJsonValue& client) {
    client_ = client.isObject() ? std::optional<QJsonObject>(client.toObject()) : std::nullopt;
    std::optional<ClerkSession> current = currentSessionOf(client_);
    email_ = primaryEmailOf(current);

    // Tokens of sessions that left the client are of no further use.
    QStringList sessionIds;
    if (client_)
        for (const QJsonValue& value : client_->value(QLatin1String("sessions")).toArray())
            sessionIds << stringAt(value.toObject(), "id");
    tokens_.keepOnly(sessionIds);
    std::erase_if(tokenPace_, [&](const auto& pace) {
        return !sessionIds.contains(pace.first.section(QLatin1Char('\n'), 0, 0));
    });

    if (!(current == session_)) {
        std::optional<ClerkSession> old = std::exchange(session_, current);
        hub_.send(ClerkEvent::sessionChanged(std::move(old), std::move(current)));
    }
    updatePolling();
}

// --- session tokens ---------------------------------------------------------------------------------------

QCoro::Task<ClerkResult<std::optional<QString>>>
ClerkFrontendClient::sessionToken(QString templateName, std::chrono::seconds expirationBuffer,
                                  bool skipCache) {
    using Result = ClerkResult<std::optional<QString>>;
    auto alive = alive_;
    if (!configured_)
        co_return Result(
            ClerkError::client(ClerkError::NotConfigured, QStringLiteral("Sign-in is not set up.")));
    if (!loaded_)
        co_return Result(
            ClerkError::client(ClerkError::NotLoaded, QStringLiteral("Sign-in has not loaded yet.")));
    if (!session_ || !session_->isActive())
        co_return Result(std::optional<QString>());

    const QString sessionId = session_->id;
    const QString key = ClerkSessionTokenCache::key(sessionId, templateName);
    if (!skipCache) {
        if (auto cached = tokens_.find(sessionId, templateName, scheduler_.now(), expirationBuffer))
            co_return Result(std::optional<QString>(*cached));
    }
    // Callers asking for the same token while it is being fetched share the one request.
    if (auto running = inFlight_.find(key); running != inFlight_.end()) {
        auto fetch = running->second;
        co_await InFlightToken::Awaiter{fetch.get()};
        if (!fetch->result.ok())
            co_return Result(fetch->result.error());
        co_return Result(std::optional<QString>(fetch->result.value()));
    }
    // Requests for one token are spaced out whatever the tokens say: short-lived, unreadable or refused
    // tokens must not turn into a stream of requests. Meanwhile a token that has not yet run out is good
    // enough, even inside the buffer.
    const Scheduler::Duration wait =
        tokenRequestWait(key, tokens_.expiresAt(sessionId, templateName), expirationBuffer);
    if (wait.count() > 0 && !skipCache) {
        if (auto stillValid = tokens_.find(sessionId, templateName, scheduler_.now(), 0s))
            co_return Result(std::optional<QString>(*stillValid));
    }
    auto fetch = std::make_shared<InFlightToken>();
    inFlight_[key] = fetch;
    if (wait.count() > 0) {
        co_await Pause{&scheduler_, wait};
        if (!*alive)
            co_return Result(
                ClerkError::client(ClerkError::Network, QStringLiteral("The sign-in client has stopped.")));
    }
    noteTokenRequest(key);
    ClerkResult<QString> result = co_await fetchToken(sessionId, templateName);
    if (!*alive)
        co_return Result(
            ClerkError::client(ClerkError::Network, QStringLiteral("The sign-in client has stopped.")));
    inFlight_.erase(key);
    // A token that can be kept ends a run of failures: the next refresh is paced as if none had been.
    // (Tokens whose lifetime cannot be read are asked for again at once, so they keep the pace growing.)
    if (result.ok() && tokens_.expiresAt(sessionId, templateName))
        if (auto pace = tokenPace_.find(key); pace != tokenPace_.end())
            pace->second.streak = 0;
    fetch->done = true;
    fetch->result = result;
    for (auto handle : std::exchange(fetch->waiters, {}))
        scheduler_.post([handle] { handle.resume(); });
    if (!result.ok())
        co_return Result(result.error());
    co_return Result(std::optional<QString>(result.value()));
}

Scheduler::Duration ClerkFrontendClient::tokenRequestWait(const QString& key,
                                                          std::optional<Scheduler::Duration> cachedExpiry,
                                                          std::chrono::seconds expirationBuffer) const {
    const auto pace = tokenPace_.find(key);
    if (pace == tokenPace_.end())
        return Scheduler::Duration(0);
    Scheduler::Duration allowedAt = pace->second.last + tokenRequestSpacing.delay(pace->second.streak);
    // Never held back so long that the token in hand runs out first: by half the caller's buffer before
    // its expiry the next one is asked for (still at least the shortest spacing after the last request).
    if (cachedExpiry) {
        const Scheduler::Duration latest = std::max<Scheduler::Duration>(
            pace->second.last + tokenRequestSpacing.first, *cachedExpiry - expirationBuffer / 2);
        allowedAt = std::min(allowedAt, latest);
    }
    return std::max(allowedAt - scheduler_.now(), Scheduler::Duration(0));
}

void ClerkFrontendClient::noteTokenRequest(const QString& key) {
    const Scheduler::Duration now = scheduler_.now();
    auto [pace, first] = tokenPace_.try_emplace(key, TokenPace{now, 0});
    if (first)
        return;
    // Requests that keep coming as soon as they are let through push the spacing up; a quiet spell of twice
    // the spacing brings it back down.
    const bool quiet = now - pace->second.last >= 2 * tokenRequestSpacing.delay(pace->second.streak);
    pace->second.streak = quiet ? 0 : std::min(pace->second.streak + 1, 16);
    pace->second.last = now;
}

QCoro::Task<ClerkResult<QString>> ClerkFrontendClient::fetchToken(QString sessionId, QString templateName) {
    auto alive = alive_;
    QString path = QStringLiteral("/client/sessions/%1/tokens").arg(encodedId(sessionId));
    QUrlQuery form;
    if (!templateName.isEmpty())
        path += QLatin1Char('/') + encodedId(templateName);
    else
        form.addQueryItem(QStringLiteral("organization_id"), QString());
    const Response response = co_await send("POST", path, {}, form, true);
    if (!*alive)
        co_return ClerkResult<QString>(errorOf(response));
    const QString jwt = stringAt(response.body, "jwt");
    if (response.isJsonSuccess() && !jwt.isEmpty() && !isSaneSessionToken(jwt)) {
        // Whatever it is, it is not handed on to the backend as a credential.
        SystemLog::write(QStringLiteral("Clerk session token refused: not a JWT of sane size (%1 characters)")
                             .arg(jwt.size()));
        co_return ClerkResult<QString>(unreadableAnswer());
    }
    if (response.transportFailed || response.oversized || response.status >= 300 || jwt.isEmpty()) {
        const ClerkError error =
            response.status >= 300 || response.transportFailed || response.oversized
                ? errorOf(response)
                : ClerkError::client(ClerkError::InvalidResponse,
                                     QStringLiteral("The sign-in service sent no token."));
        // A refusal on the session's account means the session may have ended elsewhere: read the client
        // again, which reports the change.
        const QString code = error.serviceCode;
        if (error.domain == ClerkError::apiDomain &&
            (error.code == 401 || error.code == 404 || code == QLatin1String("authentication_invalid") ||
             code.startsWith(QLatin1String("session_")))) {
            co_await reloadClient();
        }
        co_return ClerkResult<QString>(error);
    }
    // A token for a session that has gone meanwhile is still handed to the caller, but not kept.
    if (session_ && session_->id == sessionId)
        tokens_.store(sessionId, templateName, jwt, scheduler_.now());
    hub_.send(ClerkEvent::tokenRefreshed(jwt));
    co_return ClerkResult<QString>(jwt);
}

// --- polling the session ----------------------------------------------------------------------------------

void ClerkFrontendClient::updatePolling() {
    const bool wanted = options_.sessionPollInterval.count() > 0 && session_ && session_->isActive();
    if (!wanted) {
        scheduler_.cancel(std::exchange(pollTimer_, Scheduler::NoTimer));
        pollFailures_ = 0;
        return;
    }
    if (pollTimer_ != Scheduler::NoTimer || polling_)
        return;
    pollTimer_ = scheduler_.after(options_.sessionPollInterval, [this] {
        pollTimer_ = Scheduler::NoTimer;
        poll(alive_);
    });
}

QCoro::Task<> ClerkFrontendClient::poll(std::shared_ptr<bool> alive) {
    polling_ = true;
    const auto result = co_await sessionToken(QString(), 10s, false);
    if (!*alive)
        co_return;
    polling_ = false;
    pollFailures_ = result.ok() ? 0 : pollFailures_ + 1;
    if (!(options_.sessionPollInterval.count() > 0 && session_ && session_->isActive()))
        co_return;
    // Back off while the service is unreachable or refusing, up to a minute.
    const Backoff backoff{options_.sessionPollInterval,
                          std::max<std::chrono::milliseconds>(maxBackoff, options_.sessionPollInterval), 6};
    const auto delay = backoff.delay(pollFailures_);
    pollTimer_ = scheduler_.after(delay, [this] {
        pollTimer_ = Scheduler::NoTimer;
        poll(alive_);
    });
}

// --- sign-out ---------------------------------------------------------------------------------------------

QCoro::Task<ClerkResult<ClerkDone>> ClerkFrontendClient::signOut() {
    auto alive = alive_;
    if (!configured_)
        co_return ClerkError::client(ClerkError::NotConfigured, QStringLiteral("Sign-in is not set up."));
    co_await restored_->wait();
    if (!*alive)
        co_return ClerkDone{};
    if (clientToken_.isEmpty()) {
        // Without a client there is no session on this device to end.
        applyClient(QJsonValue::Null);
        co_return ClerkDone{};
    }
    const Response response = co_await send("DELETE", QStringLiteral("/client/sessions"));
    if (!*alive)
        co_return ClerkDone{};
    if (response.status == 401 &&
        stringAt(response.body.value(QLatin1String("errors")).toArray().first().toObject(), "code") ==
            QLatin1String("authentication_invalid")) {
        // The service no longer knows this client, so nothing of it is signed in.
        applyClient(QJsonValue::Null);
        co_return ClerkDone{};
    }
    if (!response.isJsonSuccess())
        co_return errorOf(response);
    applyClient(response.body.value(QLatin1String("response")));
    co_return ClerkDone{};
}
