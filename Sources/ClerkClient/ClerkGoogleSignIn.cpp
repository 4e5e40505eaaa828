#include "ClerkClient/ClerkFrontendClient.h"

#include "ClerkClient/ClerkJson.h"
#include "Platform/LogText.h"
#include "Platform/SystemLog.h"

#include <QJsonArray>
#include <QLocale>
#include <QRegularExpression>
#include <QUrlQuery>

// The Google sign-in of the Frontend API for native applications: create the sign-in, send the browser to
// Google, take the callback URL, and complete the sign-in, or transfer it to a sign-up.

using ClerkJson::encodedId;
using ClerkJson::objectAt;
using ClerkJson::stringAt;

namespace {

// An error code from a callback URL, fit to show: the whole code when it looks like one ("access_denied"),
// none otherwise. Anyone can send the browser to the redirect address with a query of their own, so
// nothing else of the URL's text is ever shown as this program's words.
QString shownErrorCode(const QString& code) {
    static const QRegularExpression plain(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_.-]{1,40}")));
    return plain.match(code).hasMatch() ? code : QString();
}

// Text from a callback URL for a log line: quoted, escaped and cut short, so that it can be told from the
// line around it whatever the URL holds.
QString quotedForLog(const QString& text) {
    return LogText::quoted(text, 200);
}

// What the sign-in window shows when Google or the service reported an error in the callback: the
// program's own words, with the code when it is a plain one.
ClerkError providerError(const QString& code) {
    const QString shown = shownErrorCode(code);
    QString message = QStringLiteral("The sign-in with Google failed.");
    if (!shown.isEmpty())
        message += QStringLiteral(" (%1)").arg(shown);
    return ClerkError::client(ClerkError::ProviderError, message, shown);
}

} // namespace

// The browser leg of one Google sign-in.
struct ClerkFrontendClient::PendingSignIn {
    QString signInId;
    bool waitingForBrowser = false;
    std::optional<QUrl> callback;
    bool timedOut = false;
    bool browserFailed = false; // the desktop could not open the sign-in page
    std::coroutine_handle<> waiter;
    Scheduler::TimerId timer = Scheduler::NoTimer;

    void wake(Scheduler& scheduler) {
        if (auto handle = std::exchange(waiter, {}))
            scheduler.post([handle] { handle.resume(); });
    }
    struct Awaiter {
        PendingSignIn* pending;
        bool await_ready() const noexcept {
            return pending->callback || pending->timedOut || pending->browserFailed;
        }
        void await_suspend(std::coroutine_handle<> handle) { pending->waiter = handle; }
        void await_resume() const noexcept {}
    };
};

void ClerkFrontendClient::cancelSignInTimer() {
    if (signIn_)
        scheduler_.cancel(signIn_->timer);
}

QCoro::Task<ClerkResult<ClerkDone>> ClerkFrontendClient::signInWithGoogle() {
    if (!configured_)
        co_return ClerkError::client(ClerkError::NotConfigured, QStringLiteral("Sign-in is not set up."));
    if (signIn_)
        co_return ClerkError{ClerkError::webAuthenticationDomain,
                             ClerkError::AlreadyInProgress,
                             QStringLiteral("A sign-in is already waiting for the browser."),
                             {}};
    auto alive = alive_;
    auto pending = std::make_shared<PendingSignIn>();
    signIn_ = pending;
    ClerkResult<ClerkDone> result = co_await runGoogleSignIn(pending);
    if (!*alive)
        co_return result;
    scheduler_.cancel(pending->timer);
    if (signIn_ == pending)
        signIn_.reset();
    if (!result.ok())
        SystemLog::write(QStringLiteral("Google sign-in did not complete: %1 %2: %3")
                             .arg(result.error().domain, QString::number(result.error().code),
                                  result.error().description()));
    co_return result;
}

QCoro::Task<ClerkResult<ClerkDone>>
ClerkFrontendClient::runGoogleSignIn(std::shared_ptr<PendingSignIn> pending) {
    const ClerkResult<QUrl> page = co_await createGoogleSignIn(pending);
    if (!page) {
        if (page.error().serviceCode == QLatin1String("session_exists")) {
            // This device is signed in already and our record of it is behind: read it again, so that the
            // session arrives (as a session change) and is the sign-in's result, rather than ending on
            // "already signed in".
            auto alive = alive_;
            if (const auto reloadFailed = co_await reloadClient())
                co_return *reloadFailed;
            if (!*alive)
                co_return ClerkError::userCancel();
            if (session_ && session_->isActive())
                co_return ClerkDone{};
        }
        co_return page.error();
    }
    const ClerkResult<QUrl> callback = co_await waitForBrowser(pending, page.value());
    if (!callback)
        co_return callback.error();
    co_return co_await completeGoogleSignIn(pending, callback.value());
}

QCoro::Task<ClerkResult<QUrl>>
ClerkFrontendClient::createGoogleSignIn(std::shared_ptr<PendingSignIn> pending) {
    auto alive = alive_;
    co_await restored_->wait();
    if (!*alive)
        co_return ClerkError::userCancel();
    if (!loaded_) {
        if (auto error = co_await reloadClient())
            co_return *error;
        if (!*alive)
            co_return ClerkError::userCancel();
    }

    QUrlQuery form;
    form.addQueryItem(QStringLiteral("strategy"), QStringLiteral("oauth_google"));
    form.addQueryItem(QStringLiteral("redirect_url"), options_.redirectUrl);
    form.addQueryItem(QStringLiteral("locale"), QLocale::system().bcp47Name());
    Response created = co_await send("POST", QStringLiteral("/client/sign_ins"), {}, form, true);
    if (!*alive)
        co_return ClerkError::userCancel();
    if (!created.isJsonSuccess())
        co_return errorOf(created);
    applyClient(created.body.value(QLatin1String("client")));
    QJsonObject signIn = objectAt(created.body, "response");
    pending->signInId = stringAt(signIn, "id");
    QString verificationUrl =
        stringAt(objectAt(signIn, "first_factor_verification"), "external_verification_redirect_url");
    if (verificationUrl.isEmpty() && !pending->signInId.isEmpty()) {
        // Some instances hand out the provider's page only when the factor is prepared.
        Response prepared = co_await send(
            "POST",
            QStringLiteral("/client/sign_ins/%1/prepare_first_factor").arg(encodedId(pending->signInId)), {},
            form, true);
        if (!*alive)
            co_return ClerkError::userCancel();
        if (!prepared.isJsonSuccess())
            co_return errorOf(prepared);
        verificationUrl = stringAt(objectAt(objectAt(prepared.body, "response"), "first_factor_verification"),
                                   "external_verification_redirect_url");
    }
    const QUrl url(verificationUrl, QUrl::StrictMode);
    if (pending->signInId.isEmpty() || !isAllowedServiceUrl(url))
        co_return ClerkError::client(
            ClerkError::InvalidResponse,
            QStringLiteral("The sign-in service did not name a usable sign-in page."));
    co_return url;
}

QCoro::Task<ClerkResult<QUrl>> ClerkFrontendClient::waitForBrowser(std::shared_ptr<PendingSignIn> pending,
                                                                   QUrl page) {
    auto alive = alive_;
    const auto browserUnavailable = [] {
        return ClerkError{ClerkError::webAuthenticationDomain,
                          ClerkError::BrowserUnavailable,
                          QStringLiteral("No web browser could be opened for the sign-in."),
                          {}};
    };
    pending->waitingForBrowser = true;
    workspace_.openUrl(page, [this, alive, weak = std::weak_ptr<PendingSignIn>(pending)](bool opened) {
        auto p = weak.lock();
        if (opened || !*alive || !p || p->callback)
            return;
        p->browserFailed = true;
        p->wake(scheduler_);
    });
    if (pending->browserFailed)
        co_return browserUnavailable();
    pending->timer =
        scheduler_.after(options_.browserTimeout, [this, weak = std::weak_ptr<PendingSignIn>(pending)] {
            if (auto p = weak.lock()) {
                p->timer = Scheduler::NoTimer;
                if (!p->callback) {
                    p->timedOut = true;
                    p->wake(scheduler_);
                }
            }
        });
    co_await PendingSignIn::Awaiter{pending.get()};
    if (!*alive)
        co_return ClerkError::userCancel();
    pending->waitingForBrowser = false;
    if (pending->callback)
        co_return *pending->callback;
    if (pending->browserFailed)
        co_return browserUnavailable();
    SystemLog::write(QStringLiteral("Google sign-in: no answer from the browser within the time limit"));
    co_return ClerkError::userCancel();
}

QCoro::Task<ClerkResult<ClerkDone>>
ClerkFrontendClient::completeGoogleSignIn(std::shared_ptr<PendingSignIn> pending, QUrl callbackUrl) {
    auto alive = alive_;
    const QUrlQuery callback(callbackUrl);
    const QString signInPath = QStringLiteral("/client/sign_ins/%1").arg(encodedId(pending->signInId));
    if (callback.hasQueryItem(QStringLiteral("rotating_token_nonce"))) {
        QUrlQuery query;
        query.addQueryItem(
            QStringLiteral("rotating_token_nonce"),
            callback.queryItemValue(QStringLiteral("rotating_token_nonce"), QUrl::FullyDecoded));
        Response completed = co_await send("GET", signInPath, query);
        if (!*alive)
            co_return ClerkError::userCancel();
        co_return co_await finishSignIn(completed, alive);
    }
    const QString clerkCode =
        callback.queryItemValue(QStringLiteral("__clerk_error_code"), QUrl::FullyDecoded);
    if (clerkCode == QLatin1String("authentication_cancelled"))
        co_return ClerkError::userCancel();
    if (!clerkCode.isEmpty() && clerkCode != QLatin1String("external_account_not_found")) {
        SystemLog::write(QStringLiteral("Google sign-in: the callback reported the error %1")
                             .arg(quotedForLog(clerkCode)));
        co_return providerError(clerkCode);
    }
    if (callback.hasQueryItem(QStringLiteral("error"))) {
        const QString error = callback.queryItemValue(QStringLiteral("error"), QUrl::FullyDecoded);
        // Form-style encoding: a "+" in the description stands for a space.
        QString description =
            callback.queryItemValue(QStringLiteral("error_description"), QUrl::FullyEncoded);
        description =
            QUrl::fromPercentEncoding(description.replace(QLatin1Char('+'), QLatin1Char(' ')).toUtf8());
        // The description is kept for diagnosis only: the page that sent the browser here wrote it.
        SystemLog::write(QStringLiteral("Google sign-in: the callback reported the error %1: %2")
                             .arg(quotedForLog(error), quotedForLog(description)));
        co_return providerError(error);
    }
    // No nonce: the Google account has no user yet, or the attempt failed; the sign-in record tells which.
    Response reloaded = co_await send("GET", signInPath);
    if (!*alive)
        co_return ClerkError::userCancel();
    co_return co_await finishSignIn(reloaded, alive);
}

QCoro::Task<ClerkResult<ClerkDone>> ClerkFrontendClient::finishSignIn(const Response& response,
                                                                      std::shared_ptr<bool> alive) {
    if (!response.isJsonSuccess())
        co_return errorOf(response);
    applyClient(response.body.value(QLatin1String("client")));
    const QJsonObject signIn = objectAt(response.body, "response");
    const QString status = stringAt(signIn, "status");
    const QJsonObject verification = objectAt(signIn, "first_factor_verification");
    if (status == QLatin1String("complete"))
        co_return ClerkDone{};
    if (stringAt(verification, "status") == QLatin1String("transferable"))
        co_return co_await transferToSignUp(alive);
    const QJsonObject error = objectAt(verification, "error");
    if (!error.isEmpty()) {
        QString message = stringAt(error, "long_message");
        if (message.isEmpty())
            message = stringAt(error, "message");
        co_return ClerkError::client(ClerkError::ProviderError,
                                     message.isEmpty() ? QStringLiteral("The sign-in with Google failed.")
                                                       : message,
                                     stringAt(error, "code"));
    }
    if (status.startsWith(QLatin1String("needs_")))
        co_return ClerkError::client(
            ClerkError::Unsupported,
            QStringLiteral("This account needs a sign-in step that Quillsong does not offer."), status);
    co_return ClerkError::client(ClerkError::InvalidResponse, QStringLiteral("The sign-in did not complete."),
                                 status);
}

QCoro::Task<ClerkResult<ClerkDone>> ClerkFrontendClient::transferToSignUp(std::shared_ptr<bool> alive) {
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("transfer"), QStringLiteral("true"));
    form.addQueryItem(QStringLiteral("locale"), QLocale::system().bcp47Name());
    const Response response = co_await send("POST", QStringLiteral("/client/sign_ups"), {}, form, true);
    if (!*alive)
        co_return ClerkError::userCancel();
    if (!response.isJsonSuccess())
        co_return errorOf(response);
    applyClient(response.body.value(QLatin1String("client")));
    const QJsonObject signUp = objectAt(response.body, "response");
    const QString status = stringAt(signUp, "status");
    if (status == QLatin1String("complete"))
        co_return ClerkDone{};
    if (status == QLatin1String("missing_requirements")) {
        // Accepting terms or filling in fields is the user's own act; this program does not do it for them.
        QStringList missing;
        for (const QJsonValue& field : signUp.value(QLatin1String("missing_fields")).toArray())
            missing << field.toString();
        co_return ClerkError::client(
            ClerkError::Unsupported,
            QStringLiteral("Creating the account needs details Quillsong cannot provide (%1).")
                .arg(missing.join(QStringLiteral(", "))),
            status);
    }
    co_return ClerkError::client(ClerkError::InvalidResponse, QStringLiteral("The sign-up did not complete."),
                                 status);
}

bool ClerkFrontendClient::handleCallbackUrl(const QUrl& url) {
    if (url.scheme().compare(options_.callbackUrlScheme, Qt::CaseInsensitive) != 0 ||
        options_.callbackUrlScheme.isEmpty())
        return false;
    if (!signIn_ || !signIn_->waitingForBrowser || signIn_->callback) {
        SystemLog::write(QStringLiteral("Sign-in callback ignored: no sign-in is waiting for it"));
        return false;
    }
    // Any program may start this one with a URL of the scheme; only the address the sign-in named is its
    // answer. The sign-in goes on waiting.
    const auto bare = QUrl::RemoveQuery | QUrl::RemoveFragment;
    if (url.adjusted(bare) != QUrl(options_.redirectUrl).adjusted(bare)) {
        SystemLog::write(
            QStringLiteral("Sign-in callback ignored: it is not the sign-in's redirect address"));
        return false;
    }
    signIn_->callback = url;
    scheduler_.cancel(std::exchange(signIn_->timer, Scheduler::NoTimer));
    signIn_->wake(scheduler_);
    return true;
}
