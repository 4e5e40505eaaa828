/*
 * Connects the program to its Convex deployment, with Clerk as the sign-in service, and publishes
 * the account state as properties with change signals: authenticated, busy, balance in coins,
 * email and last error. Auth state changes from the client are posted to handle(). An
 * authenticated state makes sure the account exists, then follows the balance. Server calls are
 * either awaited coroutines or fire-and-forget mutations whose failures are only logged. Live
 * queries go through follow(), whose Subscription handle ends delivery when it is destroyed. The
 * shared instance needs install() before the first shared().
 */
#include "Quillsong/backend/Backend.h"

#include "ClientCommon/Clamp.h"
#include "ClientCommon/TransportSafety.h"
#include "Platform/AppShell.h"
#include "Platform/Scheduler.h"
#include "Quillsong/backend/Config.h"
#include "Quillsong/backend/QuillsongConvexAuthProvider.h"
#include "Quillsong/engine/Log.h"

#include <QJsonArray>
#include <cmath>
#include <limits>

namespace {

// Decoder of a live query whose result is a record or null: null gives none, a record that does not decode
// fails the stream (the outer none).
template <class Record> std::optional<std::optional<Record>> decodeOptionalRecord(const QJsonValue& json) {
    // A null result is a valid "no record" value: the outer optional holds an empty inner one, and
    // the stream goes on.
    if (json.isNull())
        return std::optional<std::optional<Record>>(std::in_place);
    if (auto record = Record::decode(json))
        return std::optional<std::optional<Record>>(std::in_place, record);
    // A value Record::decode rejects makes follow() take its failure path, which ends the stream.
    return std::nullopt;
}

// How a JSON value that has the wrong type is named in failure lines.
QString kindOf(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return QStringLiteral("a boolean");
    case QJsonValue::Double:
        return QStringLiteral("a number");
    case QJsonValue::String:
        return QStringLiteral("a string");
    case QJsonValue::Array:
        return QStringLiteral("an array");
    case QJsonValue::Object:
        return QStringLiteral("an object");
    // Undefined (for example a missing member) falls out of the switch and is named "no value".
    case QJsonValue::Undefined:
        break;
    }
    return QStringLiteral("no value");
}

// The error text of a call whose result must be a string (or, with nullAllowed, null or a string); empty when
// the result is acceptable.
QString resultProblem(const ConvexResult<QJsonValue>& result, bool nullAllowed) {
    // A failed call reports its error description whatever nullAllowed says.
    if (!result)
        return result.error().description();
    const QJsonValue& value = result.value();
    // Fire-and-forget mutations (runFired) allow null; ensureAccount, checkout:start and
    // dictation:start must return a string.
    if (value.isString() || (nullAllowed && value.isNull()))
        return {};
    return (nullAllowed ? QStringLiteral("expected null or a string, got ")
                        : QStringLiteral("expected a string, got ")) +
           kindOf(value);
}

// Rounds to the nearest integer, halves away from zero; beyond the 64-bit range the nearest end of it.
std::optional<qint64> roundedCoins(double coins) {
    // NaN has no nearest integer, so it gives no value and the balance shows as none; for example
    // 2.5 gives 3 and -2.5 gives -3.
    if (std::isnan(coins))
        return std::nullopt;
    return Clamp::toInteger(std::round(coins), std::numeric_limits<qint64>::min(),
                            std::numeric_limits<qint64>::max());
}

// Holds the parts from install() until shared() moves them into the single Backend and resets this
// slot.
std::optional<Backend::Parts>& installedParts() {
    static std::optional<Backend::Parts> parts;
    return parts;
}

} // namespace

// ---- records ------------------------------------------------------------------------------------------

std::optional<Backend::DictationDTO> Backend::DictationDTO::decode(const QJsonValue& value) {
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    DictationDTO dto;
    // A required member must be a string: missing, null or any other type rejects the record.
    const auto required = [&](const char* key, QString& out) {
        const QJsonValue member = object.value(QLatin1String(key));
        if (!member.isString())
            return false;
        out = member.toString();
        return true;
    };
    // An optional member that is missing or null leaves the field empty; only a present non-string
    // rejects the record.
    const auto optional = [&](const char* key, std::optional<QString>& out) {
        const QJsonValue member = object.value(QLatin1String(key));
        if (member.isUndefined() || member.isNull())
            return true;
        if (!member.isString())
            return false;
        out = member.toString();
        return true;
    };
    // The || chain stops at the first failure. For example,
    // {"status":"done","liveText":"","rawText":"x","finalText":null} decodes with finalText and
    // errorMsg empty, while "finalText":3 rejects the whole record.
    if (!required("status", dto.status) || !required("liveText", dto.liveText) ||
        !required("rawText", dto.rawText) || !optional("finalText", dto.finalText) ||
        !optional("errorMsg", dto.errorMsg))
        return std::nullopt;
    return dto;
}

std::optional<Backend::StatsDTO> Backend::StatsDTO::decode(const QJsonValue& value) {
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    StatsDTO dto;
    // Key-to-field table, so one loop checks all thirteen members alike.
    const std::pair<const char*, double*> fields[] = {
        {"speedMultiplier", &dto.speedMultiplier},
        {"wordsTyped", &dto.wordsTyped},
        {"rewrites", &dto.rewrites},
        {"timeSavedSec", &dto.timeSavedSec},
        {"wordsCaptured", &dto.wordsCaptured},
        {"talkSec", &dto.talkSec},
        {"dictations", &dto.dictations},
        {"spokenWpm", &dto.spokenWpm},
        {"outputWpm", &dto.outputWpm},
        {"avgWordsPerDictation", &dto.avgWordsPerDictation},
        {"avgTimeSavedSec", &dto.avgTimeSavedSec},
        {"optimizationRate", &dto.optimizationRate},
        {"wordsTrimmed", &dto.wordsTrimmed},
    };
    for (const auto& [key, out] : fields) {
        const QJsonValue member = object.value(QLatin1String(key));
        // Any member that is missing or not a number rejects the whole record, so a partly filled
        // StatsDTO is never returned.
        if (!member.isDouble())
            return std::nullopt;
        *out = member.toDouble();
    }
    return dto;
}

std::optional<Backend::BalanceDTO> Backend::BalanceDTO::decode(const QJsonValue& value) {
    if (!value.isObject())
        return std::nullopt;
    const QJsonValue coins = value.toObject().value(QLatin1String("coins"));
    const QJsonValue microUsd = value.toObject().value(QLatin1String("microUsd"));
    // Both members must be numbers; microUsd is decoded but only coins is used here.
    if (!coins.isDouble() || !microUsd.isDouble())
        return std::nullopt;
    return BalanceDTO{coins.toDouble(), microUsd.toDouble()};
}

// ---- subscriptions ------------------------------------------------------------------------------------

struct Backend::Subscription::State {
    // The live query is owned here, through the handle; resetting it drops the client's
    // subscription object.
    std::unique_ptr<ConvexSubscription> query;
    // Set at the first failure, so that failure is delivered once and later values are ignored.
    bool ended = false;
};

Backend::Subscription::~Subscription() {
    // The query goes first. The posted deliveries hold the state only weakly, so any still queued
    // find it gone and do nothing.
    state_->query.reset();
}

bool Backend::Subscription::isEnded() const {
    return state_->ended;
}

template <class T>
std::unique_ptr<Backend::Subscription>
Backend::follow(const QString& name, const QJsonObject& args,
                std::function<std::optional<T>(const QJsonValue&)> decode, T failed,
                std::function<void(const T&)> onValue) {
    // The handle holds the only strong reference; every callback below locks the weak one and
    // gives up once the handle is destroyed.
    auto state = std::make_shared<Subscription::State>();
    // The callbacks hold the state weakly: it belongs to the handle, and the handle owns the query.
    const std::weak_ptr<Subscription::State> weak = state;
    Scheduler* scheduler = &scheduler_;
    // Values never reach onValue inside the client's callback: each one is posted to the scheduler
    // and runs later on its turn.
    const auto deliver = [scheduler, weak, onValue](T value, bool last) {
        scheduler->post([weak, onValue, value = std::move(value), last] {
            const auto state = weak.lock();
            if (!state)
                return; // the handle is gone
            // The last delivery drops the query before calling onValue, so onValue may destroy the
            // handle.
            if (last)
                state->query.reset(); // the stream is over; nothing more comes from the server
            onValue(value);
        });
    };
    // Reached from a decode failure or from the client's error callback. The ended flag makes sure
    // `failed` goes out only once, marked as last. Example: vocab:get returning null gives
    // onValue(QStringList()) once, and then nothing more.
    const auto fail = [weak, deliver, failed] {
        const auto state = weak.lock();
        if (!state || state->ended)
            return;
        state->ended = true;
        deliver(failed, true);
    };
    state->query = convex_->subscribe(
        name, args,
        [weak, decode, deliver, fail](const QJsonValue& json) {
            const auto state = weak.lock();
            if (!state || state->ended)
                return;
            std::optional<T> value = decode(json);
            if (!value)
                fail();
            else
                deliver(std::move(*value), false);
        },
        [fail](const ConvexError&) { fail(); });
    return std::unique_ptr<Subscription>(new Subscription(std::move(state)));
}

// ---- the shared instance ------------------------------------------------------------------------------

void Backend::install(Parts parts) {
    // emplace replaces parts not yet used; after shared() has built the instance, a later
    // install() no longer affects it.
    installedParts().emplace(std::move(parts));
}

Backend& Backend::shared() {
    // Never destroyed: it lives until the process ends, so nothing of it runs during the exit.
    static Backend* instance = [] {
        auto& parts = installedParts();
        // Calling shared() before install() ends the process instead of building a Backend without
        // parts.
        if (!parts)
            qFatal("Backend::shared() used before Backend::install()");
        auto* backend = new Backend(std::move(*parts));
        parts.reset();
        return backend;
    }();
    return *instance;
}

// ---- construction -------------------------------------------------------------------------------------

Backend::Backend(Parts parts, QObject* parent)
    : QObject(parent), scheduler_(parts.scheduler), appShell_(parts.appShell),
      clerk_(std::move(parts.clerk)) {
    authProvider_ = QuillsongConvexAuthProvider::create(*clerk_, scheduler_);

    // The publishable key first, then the deployment URL: each setting is read once, here.
    const QString key = parts.clerkPublishableKey.isEmpty() ? QuillsongConfig::clerkPublishableKey()
                                                            : parts.clerkPublishableKey;
    ClerkOptions options = parts.clerkOptions;
    options.keychainService = parts.bundleIdentifier;
    options.redirectUrl = parts.bundleIdentifier + QStringLiteral("://callback");
    options.callbackUrlScheme = parts.bundleIdentifier;
    clerk_->configure(key, options);

    const QString urlText = parts.convexDeploymentURL.isEmpty() ? QuillsongConfig::convexDeploymentURL()
                                                                : parts.convexDeploymentURL;
    QUrl deploymentUrl(urlText);
    // Tokens travel on this connection: never in the clear, except to this machine.
    if (!TransportSafety::isSecureOrLoopback(deploymentUrl)) {
        // The logged form drops user info, query and fragment, so credentials in the URL stay out
        // of the log.
        Log::line(
            QStringLiteral("deployment URL refused (only https, or http to a loopback address): ") +
            deploymentUrl.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment));
        // The client is still made, with an empty URL, so convex_ is never null.
        deploymentUrl = QUrl();
    }
    convex_ = parts.makeConvex(deploymentUrl, authProvider_);
}

Backend::~Backend() {
    // The subscription is reset in the body because members are destroyed only after it, and
    // convex_ would otherwise go before the query it made.
    balanceSub_.reset(); // before the client it came from
}

// ---- published state ----------------------------------------------------------------------------------

QVariant Backend::balanceCoinsValue() const {
    // An empty QVariant reads as null in QML, which is how "unknown" reaches the view.
    return balanceCoins_ ? QVariant(*balanceCoins_) : QVariant();
}
QVariant Backend::emailValue() const {
    return email_ ? QVariant(*email_) : QVariant();
}
QVariant Backend::lastErrorValue() const {
    return lastError_ ? QVariant(*lastError_) : QVariant();
}

// Each setter emits even when the value did not change.
void Backend::setIsAuthenticated(bool value) {
    isAuthenticated_ = value;
    emit isAuthenticatedChanged();
}
void Backend::setIsBusy(bool value) {
    isBusy_ = value;
    emit isBusyChanged();
}
void Backend::setBalanceCoins(std::optional<qint64> value) {
    balanceCoins_ = value;
    emit balanceCoinsChanged();
}
void Backend::setEmail(std::optional<QString> value) {
    email_ = std::move(value);
    emit emailChanged();
}
void Backend::setLastError(std::optional<QString> value) {
    lastError_ = std::move(value);
    emit lastErrorChanged();
}

// ---- authentication -----------------------------------------------------------------------------------

void Backend::start() {
    // start() runs once; later calls do nothing.
    if (started_)
        return;
    started_ = true;
    // Every state reaches handle() as a posted block, the current one first.
    const QPointer<Backend> self(this);
    // The connection is made before the current state is read, so a change between the two is not
    // missed. The QPointer covers a Backend destroyed before the posted block runs.
    connect(convex_.get(), &ConvexClient::authStateChanged, this, [this, self](const ConvexAuthState& state) {
        scheduler_.post([self, state] {
            if (self)
                self->handle(state);
        });
    });
    scheduler_.post([self, state = convex_->authState()] {
        if (self)
            self->handle(state);
    });
    // Session sync starts only after both paths to handle() are in place, so every state it causes
    // is seen.
    authProvider_->setClient(convex_.get());
    authProvider_->startSessionSync();
}

void Backend::handle(const ConvexAuthState& state) {
    switch (state.kind) {
    // Every Authenticated state starts a new afterSignIn, and the balance subscription that one
    // stores replaces the earlier one.
    case ConvexAuthState::Kind::Authenticated:
        setIsAuthenticated(true);
        setIsBusy(false);
        scheduler_.post([self = QPointer<Backend>(this)] {
            if (self)
                afterSignIn(self);
        });
        break;
    case ConvexAuthState::Kind::Loading:
        // Loading changes nothing, so the busy flag set by signIn stays on.
        break;
    case ConvexAuthState::Kind::Unauthenticated:
        setIsAuthenticated(false);
        setIsBusy(false);
        // The balance stream is dropped before the coins are cleared, so a late balance delivery
        // cannot bring the value back.
        balanceSub_.reset();
        setBalanceCoins(std::nullopt);
        setEmail(std::nullopt);
        break;
    }
}

QCoro::Task<> Backend::afterSignIn(QPointer<Backend> self) {
    // The email is published before the first await, so it shows even if ensureAccount fails.
    self->setEmail(self->clerk_->primaryEmail());
    const ConvexResult<QJsonValue> account =
        co_await self->convex_->mutation(QStringLiteral("accounts:ensureAccount"));
    const QString problem = resultProblem(account, false);
    if (problem.isEmpty())
        Log::line(QStringLiteral("ensureAccount ok"));
    else
        Log::line(QStringLiteral("ensureAccount failed: ") + problem);
    // The Backend may be gone after the await. An ensureAccount failure is only logged and does
    // not stop the balance subscription.
    if (!self)
        co_return;
    // Storing the new subscription ends the one it replaces.
    self->balanceSub_ = self->follow<std::optional<BalanceDTO>>(
        QStringLiteral("ledger:getBalance"), {}, decodeOptionalRecord<BalanceDTO>, std::nullopt,
        [self](const std::optional<BalanceDTO>& balance) {
            // On a stream failure the follow() default (nullopt) arrives, and the balance shows as
            // none.
            if (self)
                self->setBalanceCoins(balance ? roundedCoins(balance->coins) : std::nullopt);
        });
}

void Backend::signIn() {
    // Busy and the cleared error are published at once; the sign-in itself runs later from the
    // scheduler.
    setIsBusy(true);
    setLastError(std::nullopt);
    appShell_.activate();
    scheduler_.post([self = QPointer<Backend>(this)] {
        if (self)
            runSignIn(self);
    });
}

QCoro::Task<> Backend::runSignIn(QPointer<Backend> self) {
    if (const auto session = self->clerk_->session(); session && session->isActive()) {
        // The sign-in service still holds a session (the backend lost its log-in meanwhile): a browser
        // sign-in would only be told "already signed in", so the backend is logged in from that session.
        // Its state, authenticated or not, ends the busy spell.
        const ConvexResult<QString> loggedIn = co_await self->convex_->loginFromCache();
        // On success, the next auth state reaching handle() clears the busy flag.
        if (!self || loggedIn)
            co_return;
        self->setIsBusy(false);
        self->setLastError(loggedIn.error().message);
        Log::line(QStringLiteral("sign-in with the session on this device failed: ") +
                  loggedIn.error().description());
        co_return;
    }
    // Not ephemeral, may become a sign-up, no extra metadata: that is how the sign-in client does it.
    const ClerkResult<ClerkDone> result = co_await self->clerk_->signInWithGoogle();
    if (!self || result)
        co_return; // success: isBusy stays until the next authenticated or unauthenticated state
    const ClerkError& error = result.error();
    self->setIsBusy(false);
    // A cancel by the user gets a fixed message; every other error shows the service's message.
    if (error.isUserCancel())
        self->setLastError(QStringLiteral("Sign-in was canceled. Tap Authenticate to try again."));
    else
        self->setLastError(error.message);
    Log::line(QStringLiteral("sign-in failed (") + error.domain + QLatin1Char(' ') +
              QString::number(error.code) + QStringLiteral("): ") + error.description());
}

void Backend::signOut() {
    // Logging out only asks the client; handle() clears the properties when the Unauthenticated
    // state arrives.
    scheduler_.post([self = QPointer<Backend>(this)] {
        if (self)
            self->convex_->logout();
    });
}

// ---- backend functions --------------------------------------------------------------------------------

QCoro::Task<std::optional<QUrl>> Backend::buyCoinsURL() {
    // A caller that is not signed in gets no URL, and no server call is made.
    if (!isAuthenticated_)
        co_return std::nullopt;
    const ConvexResult<QJsonValue> result = co_await convex_->action(QStringLiteral("checkout:start"));
    const QString problem = resultProblem(result, false);
    if (!problem.isEmpty()) {
        Log::line(QStringLiteral("buyCoins checkout failed: ") + problem);
        co_return std::nullopt;
    }
    const QUrl url(result.value().toString(), QUrl::StrictMode);
    // StrictMode rejects a malformed URL; a text with no scheme, such as a bare path, parses as a
    // relative URL and is refused here.
    if (!url.isValid() || url.scheme().isEmpty())
        co_return std::nullopt; // not a URL at all
    // The desktop opens whatever it is handed: only a page over https (or on this machine) goes there.
    if (!TransportSafety::isSecureOrLoopback(url)) {
        Log::line(QStringLiteral("buyCoins checkout URL refused (only https, or http to a loopback address): "
                                 "scheme ") +
                  url.scheme());
        co_return std::nullopt;
    }
    co_return url;
}

QCoro::Task<std::optional<QString>> Backend::startDictation(bool rewrite, std::optional<QString> lang) {
    if (!isAuthenticated_)
        co_return std::nullopt;
    QJsonObject args{{QStringLiteral("rewrite"), rewrite}};
    // An empty language is left out, so the server receives no lang key at all.
    if (lang && !lang->isEmpty())
        args.insert(QStringLiteral("lang"), *lang);
    const ConvexResult<QJsonValue> result =
        co_await convex_->mutation(QStringLiteral("dictation:start"), args);
    const QString problem = resultProblem(result, false);
    if (!problem.isEmpty()) {
        Log::line(QStringLiteral("startDictation failed: ") + problem);
        co_return std::nullopt;
    }
    co_return result.value().toString();
}

void Backend::pushChunk(const QString& dictationId, qint64 seq, const QString& b64) {
    // A plain JSON number (a float on the server), never the 64-bit integer encoding.
    fireMutation(QStringLiteral("dictation:pushChunk"), {{QStringLiteral("dictationId"), dictationId},
                                                         {QStringLiteral("seq"), static_cast<double>(seq)},
                                                         {QStringLiteral("b64"), b64}});
}

void Backend::endDictation(const QString& dictationId) {
    fireMutation(QStringLiteral("dictation:end"), {{QStringLiteral("dictationId"), dictationId}});
}

void Backend::discardDictation(const QString& dictationId) {
    fireMutation(QStringLiteral("dictation:discard"), {{QStringLiteral("dictationId"), dictationId}});
}

void Backend::setVocabulary(const QStringList& words) {
    fireMutation(QStringLiteral("vocab:set"), {{QStringLiteral("words"), QJsonArray::fromStringList(words)}});
}

// Posted, so the caller returns at once; the result is only checked in runFired, and failures are
// only logged.
void Backend::fireMutation(const QString& name, const QJsonObject& args) {
    scheduler_.post([self = QPointer<Backend>(this), name, args] {
        if (self)
            runFired(self, name, args);
    });
}

QCoro::Task<> Backend::runFired(QPointer<Backend> self, QString name, QJsonObject args) {
    const ConvexResult<QJsonValue> result = co_await self->convex_->mutation(name, args);
    // Fire-and-forget mutations may return null or a string; anything else is logged as a failure.
    const QString problem = resultProblem(result, true);
    if (!problem.isEmpty())
        Log::line(name + QStringLiteral(" failed: ") + problem);
}

std::unique_ptr<Backend::Subscription>
Backend::subscribeDictation(const QString& dictationId,
                            std::function<void(const std::optional<DictationDTO>&)> onValue) {
    // A failed stream delivers nullopt, the same value as a missing dictation.
    return follow<std::optional<DictationDTO>>(
        QStringLiteral("dictation:get"), {{QStringLiteral("dictationId"), dictationId}},
        decodeOptionalRecord<DictationDTO>, std::nullopt, std::move(onValue));
}

std::unique_ptr<Backend::Subscription>
Backend::subscribeStats(std::function<void(const std::optional<StatsDTO>&)> onValue) {
    return follow<std::optional<StatsDTO>>(QStringLiteral("stats:totals"), {}, decodeOptionalRecord<StatsDTO>,
                                           std::nullopt, std::move(onValue));
}

std::unique_ptr<Backend::Subscription>
Backend::subscribeVocabulary(std::function<void(const QStringList&)> onValue) {
    return follow<QStringList>(
        QStringLiteral("vocab:get"), {},
        [](const QJsonValue& json) -> std::optional<QStringList> {
            // A null or other non-array value, or any non-string word, fails the stream, which
            // then delivers an empty list.
            if (!json.isArray())
                return std::nullopt; // null included
            QStringList words;
            for (const QJsonValue& word : json.toArray()) {
                if (!word.isString())
                    return std::nullopt;
                words.append(word.toString());
            }
            return words;
        },
        QStringList(), std::move(onValue));
}
