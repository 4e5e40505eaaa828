#pragma once

// clang-format off
// The program's view of the Clerk sign-in service: an abstract ClerkClient, so that the Backend and the
// token provider depend on this header only, and tests hand them a FakeClerkClient
// (Tests/Support/FakeClerkClient.h). The real client is ClerkFrontendClient (ClerkFrontendClient.h).
//
// Threads: everything here belongs to the main thread. Awaited operations are QCoro tasks that resume on the
// main thread; none of them blocks it.
//
// How the program uses it
// -----------------------
// configure(publishableKey, options)
//     Once per process, right after construction; never fails, never waits. The client then restores its
//     session by itself (client token from the SecretStore, then the service's client record) and reports
//     it with a session-changed event.
// isLoaded()         true once the service's client record has been read at least once.
// session()          the current session (id, status) or none.
// primaryEmail()     the signed-in user's primary e-mail address, or none.
// sessionToken("convex", 10s)
//     A session token from that JWT template for the current session: the cached one unless it expires
//     within the buffer, else a fresh one (which also sends token-refreshed). No current session, or one
//     that is not active, gives an empty optional (not an error); a failed request gives a ClerkError.
//     Requests for one token are spaced out (at least a second, growing while they keep coming, back to a
//     second after a token that can be kept, and never past half the buffer before the token in hand
//     expires); inside that spacing a cached token that has not yet expired is handed out even within the
//     buffer.
// signInWithGoogle()
//     Google sign-in in the system browser; success, or a ClerkError. A cancel, and an attempt that gets no
//     callback in time, give ClerkError::isUserCancel() (domain contains "WebAuthenticationSession", code 1).
//     The new session arrives as a session-changed event (before the task completes). When the service
//     answers that this device is signed in already, the client record is read again and the session it
//     holds is the result (success, with its session-changed event).
// signOut()          ends every session of this device; the client token is kept.
// events()
//     A new subscription: every later event, in order, buffered without limit. SessionChanged(old, new)
//     whenever the current session changes in any respect (also a refreshed record of the same session);
//     TokenRefreshed(jwt) after every token fetched from the network (not for cache hits).
// handleCallbackUrl(url)
//     For main(): hands over a callback URL the desktop delivered (see Platform/SingleInstance.h); true when a waiting
//     sign-in took it.
//
// Consuming events (one at a time, in order):
//
//   auto stream = clerk.events();                  // subscribe first, then read the state if needed
//   while (auto event = co_await stream->next()) { // empty optional: the stream has ended
//       if (event->kind == ClerkEvent::Kind::SessionChanged) ...
//   }
//
// Destroying the stream ends it; a next() that is waiting then returns an empty optional. A waiting next()
// is resumed from a block posted to the Scheduler (tests with VirtualScheduler: runUntilIdle()).
//
// Errors: ClerkError has a domain and an integer code (as the sign-in window expects of a platform error),
// a user-facing `message` (the error's localized description, fit for the sign-in window) and, for errors
// the service sent, its string `serviceCode`; `description()` is the textual description for a log line.
//
// signInWithGoogle() fails with:
//   webAuthenticationDomain 1     cancelled in the browser, or no callback within the browser timeout
//   webAuthenticationDomain 2     no browser could be opened
//   webAuthenticationDomain 3     another sign-in is still waiting for its browser
//   apiDomain <HTTP status>       the service refused (serviceCode e.g. "rotating_token_nonce_invalid")
//   clientDomain Network          the service could not be reached
//   clientDomain InvalidResponse  an answer that could not be read
//   clientDomain ProviderError    Google or the service reported an error in the callback ("access_denied")
//   clientDomain Unsupported      the account needs a step this program does not offer: a second factor, or
//                                 a sign-up that asks for more, such as accepting legal terms
//                                 (serviceCode "missing_requirements")
//   clientDomain NotConfigured    configure() got no usable key
// sessionToken() fails with apiDomain (404 "resource_not_found" for an unknown template; 401 when the
// session ended elsewhere, after which the client reloads its record and reports the session gone; 429 or
// 5xx while the service is busy or failing, with retryAfter when it sent Retry-After), Network,
// InvalidResponse, NotConfigured or NotLoaded. mayPass() tells the failures worth another try later.
// signOut() fails with apiDomain, Network or NotConfigured; a failed sign-out leaves the session as it was.
//
// A note for coroutine code built with GCC 12: inside a loop, co_await a named task or an awaiter that owns
// nothing (a plain pointer); a temporary operand that owns a resource can be destroyed twice there.
// clang-format on

#include "ClientCommon/Result.h"
#include "Platform/Scheduler.h"

#include <QJsonObject>
#include <QString>
#include <QUrl>
#include <chrono>
#include <coroutine>
#include <deque>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <variant>
#include <vector>

struct ClerkError {
    // The browser authentication session: code 1 = cancelled by the user or no callback within the time
    // limit; code 2 = no browser could be opened; code 3 = another sign-in is already waiting for its
    // browser.
    static inline const QString webAuthenticationDomain =
        QStringLiteral("com.orvo.quillsong.WebAuthenticationSession");
    enum WebAuthenticationCode { Canceled = 1, BrowserUnavailable = 2, AlreadyInProgress = 3 };

    // The service answered with an error: code = the HTTP status, serviceCode = the service's code of the
    // first error ("authentication_invalid", "resource_not_found", ...).
    static inline const QString apiDomain = QStringLiteral("com.orvo.quillsong.ClerkAPIError");

    // Failures found on this side.
    static inline const QString clientDomain = QStringLiteral("com.orvo.quillsong.ClerkClientError");
    enum ClientCode {
        NotConfigured = 1,   // no usable publishable key
        NotLoaded = 2,       // the service's client record has not been read yet
        Network = 3,         // the service could not be reached, or the request timed out
        InvalidResponse = 4, // the answer was not what the Frontend API sends
        Unsupported =
            5, // the sign-in needs a step this program cannot do (second factor, extra sign-up fields)
        ProviderError = 6, // Google (or the service's OAuth leg) reported an error in the callback
    };

    QString domain;
    int code = 0;
    QString message;     // for the user
    QString serviceCode; // the service's own code, when it sent one
    // How long the service asked to be left alone before the next try (its Retry-After), when it said.
    std::optional<std::chrono::seconds> retryAfter = std::nullopt;

    bool isUserCancel() const {
        return code == Canceled && domain.contains(QLatin1String("WebAuthenticationSession"));
    }
    // Whether the same request may well succeed later with nothing else changed: the service could not be
    // reached, failed on its side (5xx), was busy (408, 429), sent an answer that could not be read, or had
    // not loaded yet. A refusal (another 4xx) or a missing setup will not pass by waiting.
    bool mayPass() const;
    // One-line description for logs: the message, plus the service's code when there is one. Never holds a
    // token, nonce or URL.
    QString description() const;

    static ClerkError userCancel();
    static ClerkError client(ClientCode code, QString message, QString serviceCode = {});
};

// Either a value or a ClerkError (ClientCommon/Result.h); a default-constructed one is an empty error.
template <typename T> using ClerkResult = Result<T, ClerkError>;

// The value of operations that give nothing but success.
using ClerkDone = Done;

struct ClerkSession {
    QString id;
    // "active", "pending", "ended", "removed", "revoked", "expired", "abandoned", ... as the service says.
    QString status;
    // The whole record as the service sent it; two sessions are equal only when their records are.
    QJsonObject record;

    bool isActive() const { return status == QLatin1String("active"); }
    bool operator==(const ClerkSession& other) const {
        return id == other.id && status == other.status && record == other.record;
    }
};

struct ClerkEvent {
    enum class Kind { SessionChanged, TokenRefreshed };
    Kind kind = Kind::SessionChanged;
    std::optional<ClerkSession> oldSession; // SessionChanged
    std::optional<ClerkSession> newSession; // SessionChanged
    QString token;                          // TokenRefreshed: the new JWT (never log it)

    static ClerkEvent sessionChanged(std::optional<ClerkSession> oldSession,
                                     std::optional<ClerkSession> newSession);
    static ClerkEvent tokenRefreshed(QString token);
};

namespace ClerkDetail {
// The buffer behind one subscription. A waiting next() is resumed by a block posted to the scheduler, never
// from inside the client's own code, so a consumer never runs in the middle of a client update.
struct EventQueue {
    Scheduler* scheduler = nullptr;
    std::deque<ClerkEvent> events;
    bool ended = false;
    std::coroutine_handle<> waiter;
    bool wakePosted = false;

    void wakeLater(const std::shared_ptr<EventQueue>& self);
};
} // namespace ClerkDetail

class ClerkEventStream {
public:
    explicit ClerkEventStream(std::shared_ptr<ClerkDetail::EventQueue> queue) : queue_(std::move(queue)) {}
    ~ClerkEventStream();
    ClerkEventStream(const ClerkEventStream&) = delete;
    ClerkEventStream& operator=(const ClerkEventStream&) = delete;

    // Waits for the next event; an empty optional once the stream has ended (the client is gone, or this
    // object was destroyed while a next() waited). One next() at a time per stream.
    QCoro::Task<std::optional<ClerkEvent>> next();
    // The next event if one is buffered, without waiting.
    std::optional<ClerkEvent> tryNext();
    size_t pending() const { return queue_->events.size(); }

private:
    std::shared_ptr<ClerkDetail::EventQueue> queue_;
};

// Fans events out to every live subscription (used by the real client and by the fake).
class ClerkEventHub {
public:
    explicit ClerkEventHub(Scheduler& scheduler) : scheduler_(scheduler) {}
    ~ClerkEventHub(); // ends every subscription

    std::unique_ptr<ClerkEventStream> subscribe();
    void send(const ClerkEvent& event);

private:
    Scheduler& scheduler_;
    std::vector<std::weak_ptr<ClerkDetail::EventQueue>> queues_;
};

// Settings handed to configure(). The defaults are the program's own.
struct ClerkOptions {
    // Secret Service items are stored under this service name (the application's bundle identifier).
    QString keychainService = QStringLiteral("com.orvo.quillsong");
    // Where the service sends the browser after Google; registered with the desktop as a URL handler.
    QString redirectUrl = QStringLiteral("com.orvo.quillsong://callback");
    // Only callback URLs of this scheme are taken.
    QString callbackUrlScheme = QStringLiteral("com.orvo.quillsong");
    // Replaces the Frontend API base URL derived from the key (like a proxy URL). https, or http to a
    // loopback address only. Empty: derived from the key.
    QUrl baseUrlOverride;
    // A browser sign-in that gets no callback within this time ends with the user-cancel error.
    std::chrono::milliseconds browserTimeout = std::chrono::minutes(5);
    // How often the current session is checked while one is active (a cached token costs nothing; the
    // network is used about once a token lifetime). Zero turns the check off.
    std::chrono::milliseconds sessionPollInterval = std::chrono::seconds(5);
    // Time limit of one request to the service, for the whole exchange (a trickling answer included).
    std::chrono::milliseconds requestTimeout = std::chrono::seconds(30);
};

class ClerkClient {
public:
    virtual ~ClerkClient() = default;

    virtual void configure(const QString& publishableKey, const ClerkOptions& options = {}) = 0;
    virtual bool isLoaded() const = 0;
    virtual std::optional<ClerkSession> session() const = 0;
    virtual std::optional<QString> primaryEmail() const = 0;

    // templateName empty: the default session token. skipCache forces a request.
    virtual QCoro::Task<ClerkResult<std::optional<QString>>>
    sessionToken(QString templateName, std::chrono::seconds expirationBuffer = std::chrono::seconds(10),
                 bool skipCache = false) = 0;
    virtual QCoro::Task<ClerkResult<ClerkDone>> signInWithGoogle() = 0;
    virtual QCoro::Task<ClerkResult<ClerkDone>> signOut() = 0;
    virtual std::unique_ptr<ClerkEventStream> events() = 0;

    virtual bool handleCallbackUrl(const QUrl& url) = 0;
};
