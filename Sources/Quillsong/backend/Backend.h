#pragma once

#include "ClerkClient/ClerkClient.h"
#include "ConvexClient/ConvexClient.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>
#include <optional>

class AppShell;
class ConvexAuthProvider;
class QuillsongConvexAuthProvider;
class Scheduler;

// The one object through which the program talks to its Convex deployment and to the Clerk sign-in service.
//
// It configures the sign-in client, creates the backend client with the program's token provider, follows
// the backend client's authentication state and publishes the account state (isAuthenticated, isBusy,
// balanceCoins, email, lastError). Every backend function the program calls has one method here: awaited
// calls that give a result, fire-and-forget mutations that only log a failure, and live queries handed out
// as subscriptions.
//
// Wiring (main): the process-wide instance is made on the first call of shared() from the parts installed
// before it; nothing else creates it, and it is never torn down.
//
//     static QtScheduler scheduler;  static QtAppShell shell;
//     static LibsecretSecretStore secrets;  static QtWorkspace workspace;
//     Backend::install({
//         .scheduler = scheduler,
//         .appShell = shell,
//         .clerk = std::make_unique<ClerkFrontendClient>(scheduler, secrets, workspace),
//         .makeConvex = [](const QUrl& url, std::shared_ptr<ConvexAuthProvider> provider) {
//             return std::make_unique<ConvexSyncClient>(url, std::move(provider), scheduler);
//         },
//     });
//     Backend::shared().start();    // at launch
//     // sign-in callbacks from the SingleInstance: Backend::shared().clerk().handleCallbackUrl(url)
//
// Tests make their own instances with the public constructor and fakes.
//
// Published properties: a setter notifies on every assignment, also when the value does not change. The
// optional ones are QVariant properties for QML (undefined when absent: `backend.email === undefined`) and
// std::optional getters for C++ (email(), balanceCoins(), lastError()). Follow one with
// observe(&backend, &Backend::isAuthenticated, &Backend::isAuthenticatedChanged, context, fn)
// (Platform/Observe.h): the current value first, then every assignment.
//
// Live queries: subscribeDictation / subscribeStats / subscribeVocabulary take a callback and give a
// Backend::Subscription. Values arrive on the main thread as posted blocks, never inside the call that
// subscribed. The stream never fails: a server error or a result of the wrong shape delivers one final
// value (none, or the empty list for the vocabulary) and the subscription ends. Destroying the handle ends
// the live query and no callback runs afterwards. Destroy handles before the Backend.
//
//     // in a coroutine on the main thread:
//     const std::optional<QString> id = co_await backend.startDictation(rewrite, language);
//     backend.pushChunk(*id, seq, base64);                       // returns at once
//     dictationSub_ = backend.subscribeDictation(*id, [this](const std::optional<Backend::DictationDTO>& d) {
//         ...                                                     // none: no record, or the query failed
//     });
//     dictationSub_.reset();                                      // stop following
//
// Everything here belongs to the main thread.
class Backend : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The backend belongs to the application.")
    Q_PROPERTY(bool isAuthenticated READ isAuthenticated NOTIFY isAuthenticatedChanged)
    Q_PROPERTY(bool isBusy READ isBusy NOTIFY isBusyChanged)
    Q_PROPERTY(QVariant balanceCoins READ balanceCoinsValue NOTIFY balanceCoinsChanged)
    Q_PROPERTY(QVariant email READ emailValue NOTIFY emailChanged)
    Q_PROPERTY(QVariant lastError READ lastErrorValue NOTIFY lastErrorChanged)

public:
    using ConvexFactory = std::function<std::unique_ptr<ConvexClient>(const QUrl& deploymentUrl,
                                                                      std::shared_ptr<ConvexAuthProvider>)>;

    struct Parts {
        Scheduler& scheduler;
        AppShell& appShell; // signIn() activates the application through it
        std::unique_ptr<ClerkClient> clerk;
        ConvexFactory makeConvex;
        // Keychain service, OAuth redirect URL (<id>://callback) and callback scheme of the sign-in client.
        QString bundleIdentifier = QStringLiteral("com.orvo.quillsong");
        // The rest of the sign-in client's settings (time limits, polling); the three above replace theirs.
        ClerkOptions clerkOptions = {};
        // Endpoints; empty: QuillsongConfig's (the environment or the built-in values). Tests set them.
        QString convexDeploymentURL = {};
        QString clerkPublishableKey = {};
    };

    // The server's record of one dictation ("dictation:get").
    struct DictationDTO {
        QString status;
        QString liveText;
        QString rawText;
        std::optional<QString> finalText;
        std::optional<QString> errorMsg;
        bool operator==(const DictationDTO&) const = default;
        // None when a required member is missing, null or not a string, or an optional one is present with
        // another type. Other members are ignored.
        static std::optional<DictationDTO> decode(const QJsonValue& value);
    };

    // The user's statistics ("stats:totals"); every member a required JSON number.
    struct StatsDTO {
        double speedMultiplier = 0;
        double wordsTyped = 0;
        double rewrites = 0;
        double timeSavedSec = 0;
        double wordsCaptured = 0;
        double talkSec = 0;
        double dictations = 0;
        double spokenWpm = 0;
        double outputWpm = 0;
        double avgWordsPerDictation = 0;
        double avgTimeSavedSec = 0;
        double optimizationRate = 0;
        double wordsTrimmed = 0;
        bool operator==(const StatsDTO&) const = default;
        static std::optional<StatsDTO> decode(const QJsonValue& value);
    };

    // A live query handed out by the Backend; see above.
    class Subscription {
    public:
        ~Subscription();
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;
        // True once the final value of a failed query has been handed over (or is on its way).
        bool isEnded() const;

        struct State;

    private:
        friend class Backend;
        explicit Subscription(std::shared_ptr<State> state) : state_(std::move(state)) {}
        std::shared_ptr<State> state_;
    };

    // The process-wide instance. install() must have run; the first call creates the instance.
    static void install(Parts parts);
    static Backend& shared();

    explicit Backend(Parts parts, QObject* parent = nullptr);
    ~Backend() override;

    // ---- published state ----
    bool isAuthenticated() const { return isAuthenticated_; }
    bool isBusy() const { return isBusy_; }
    std::optional<qint64> balanceCoins() const { return balanceCoins_; }
    std::optional<QString> email() const { return email_; }
    std::optional<QString> lastError() const { return lastError_; }
    QVariant balanceCoinsValue() const;
    QVariant emailValue() const;
    QVariant lastErrorValue() const;

    // ---- operations ----
    // Once: follow the backend client's authentication state and start the token provider's session sync.
    void start();
    // Starts the Google sign-in in the browser. Success arrives later as an authenticated state.
    Q_INVOKABLE void signIn();
    // Starts a log-out of the backend client (which signs out of the sign-in service); returns at once.
    Q_INVOKABLE void signOut();

    // The checkout page for buying credits: https only (plain http only to a loopback address). None while
    // signed out, on failure, or for a string that is not a usable URL.
    QCoro::Task<std::optional<QUrl>> buyCoinsURL();
    // A new server dictation's id; none while signed out or on failure.
    QCoro::Task<std::optional<QString>> startDictation(bool rewrite,
                                                       std::optional<QString> lang = std::nullopt);
    // Fire-and-forget: return at once, sent whatever the sign-in state, failures only logged.
    void pushChunk(const QString& dictationId, qint64 seq, const QString& b64);
    void endDictation(const QString& dictationId);
    void discardDictation(const QString& dictationId);
    void setVocabulary(const QStringList& words);

    std::unique_ptr<Subscription>
    subscribeDictation(const QString& dictationId,
                       std::function<void(const std::optional<DictationDTO>&)> onValue);
    std::unique_ptr<Subscription> subscribeStats(std::function<void(const std::optional<StatsDTO>&)> onValue);
    std::unique_ptr<Subscription> subscribeVocabulary(std::function<void(const QStringList&)> onValue);

    // The sign-in client (main hands it the callback URLs of the browser sign-in).
    ClerkClient& clerk() { return *clerk_; }

signals:
    void isAuthenticatedChanged();
    void isBusyChanged();
    void balanceCoinsChanged();
    void emailChanged();
    void lastErrorChanged();

private:
    struct BalanceDTO {
        double coins = 0;
        double microUsd = 0;
        static std::optional<BalanceDTO> decode(const QJsonValue& value);
    };

    void setIsAuthenticated(bool value);
    void setIsBusy(bool value);
    void setBalanceCoins(std::optional<qint64> value);
    void setEmail(std::optional<QString> value);
    void setLastError(std::optional<QString> value);

    void handle(const ConvexAuthState& state);
    static QCoro::Task<> afterSignIn(QPointer<Backend> self);
    static QCoro::Task<> runSignIn(QPointer<Backend> self);
    void fireMutation(const QString& name, const QJsonObject& args);
    static QCoro::Task<> runFired(QPointer<Backend> self, QString name, QJsonObject args);

    // Follows a live query: decode gives the value, or none when the result has the wrong shape; a failure
    // delivers `failed` once and ends the subscription.
    template <class T>
    std::unique_ptr<Subscription> follow(const QString& name, const QJsonObject& args,
                                         std::function<std::optional<T>(const QJsonValue&)> decode, T failed,
                                         std::function<void(const T&)> onValue);

    Scheduler& scheduler_;
    AppShell& appShell_;
    std::unique_ptr<ClerkClient> clerk_;

    bool isAuthenticated_ = false;
    bool isBusy_ = false;
    std::optional<qint64> balanceCoins_;
    std::optional<QString> email_;
    std::optional<QString> lastError_;

    std::shared_ptr<QuillsongConvexAuthProvider> authProvider_;
    std::unique_ptr<ConvexClient> convex_;
    std::unique_ptr<Subscription> balanceSub_;
    bool started_ = false;
};
