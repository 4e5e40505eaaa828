#pragma once

#include "ConvexClient/ConvexClient.h"

#include <QJsonObject>
#include <QString>

#include <coroutine>
#include <memory>
#include <optional>
#include <vector>

// A ConvexClient for unit tests of code built on the backend client. It records every call, and the test
// decides what happens: it sets the auth state, pushes results and errors into subscriptions, and completes
// mutations, actions and log-ins with a value or an error. Everything is delivered synchronously, inside the
// test's own call, so a test steps through exactly.
class FakeConvexClient final : public ConvexClient {
    Q_OBJECT
public:
    template <class T>
    struct Pending {
        std::optional<ConvexResult<T>> result;
        std::coroutine_handle<> waiter;
        bool await_ready() const noexcept { return result.has_value(); }
        void await_suspend(std::coroutine_handle<> h) noexcept { waiter = h; }
    };

    struct Call {
        enum class Kind { Mutation, Action } kind;
        QString name;
        QJsonObject args;
        std::shared_ptr<Pending<QJsonValue>> pending;
        bool isDone() const { return pending->result.has_value(); }
    };

    struct Subscription {
        QString name;
        QJsonObject args;
        ResultHandler onResult;
        ErrorHandler onError;
        bool active = true; // false once the handle was destroyed or an error ended it
    };

    explicit FakeConvexClient(QObject* parent = nullptr) : ConvexClient(parent) {}
    ~FakeConvexClient() override;

    // ---- ConvexClient ----
    ConvexAuthState authState() const override { return authState_; }
    std::unique_ptr<ConvexSubscription> subscribe(const QString& name, const QJsonObject& args, ResultHandler onResult,
                                                  ErrorHandler onError) override;
    QCoro::Task<ConvexResult<QJsonValue>> mutation(QString name, QJsonObject args = {}) override;
    QCoro::Task<ConvexResult<QJsonValue>> action(QString name, QJsonObject args = {}) override;
    QCoro::Task<ConvexResult<QString>> loginFromCache() override;
    QCoro::Task<ConvexResult<QString>> login() override;
    QCoro::Task<void> logout() override;

    // ---- auth ----
    // Sets the state and emits authStateChanged (also when it is the same).
    void setAuthState(ConvexAuthState state);
    // What the next log-ins give: a token (Loading, then Authenticated with it) or an error (Loading, then
    // Unauthenticated). Unset: log-ins wait until completeLogin().
    std::optional<ConvexResult<QString>> loginResult;
    void completeLogin(ConvexResult<QString> result);
    int loginCount = 0;
    // Whether log-outs succeed (Unauthenticated is reported) or fail (nothing changes).
    bool logoutSucceeds = true;
    int logoutCount = 0;

    // ---- subscriptions ----
    const std::vector<std::shared_ptr<Subscription>>& subscriptions() const { return subscriptions_; }
    // Active subscriptions to name (optionally with exactly these args).
    std::vector<std::shared_ptr<Subscription>> active(const QString& name,
                                                      std::optional<QJsonObject> args = std::nullopt) const;
    // Delivers a result to every active subscription of name; returns how many got it.
    int pushResult(const QString& name, const QJsonValue& value);
    // Ends every active subscription of name with error; returns how many it ended.
    int pushError(const QString& name, const ConvexError& error);

    // ---- mutations and actions ----
    const std::vector<Call>& calls() const { return calls_; }
    std::vector<Call> callsTo(const QString& name) const;
    // Completes the call with that index (in calls()) or the oldest open call to name.
    void complete(size_t index, ConvexResult<QJsonValue> result);
    bool completeNext(const QString& name, ConvexResult<QJsonValue> result);
    // Answers given at once to every later call of a function (the call is still recorded).
    void setAutoResult(const QString& name, ConvexResult<QJsonValue> result);

private:
    class Handle;
    ConvexAuthState authState_;
    std::vector<std::shared_ptr<Subscription>> subscriptions_;
    std::vector<Call> calls_;
    std::vector<std::pair<QString, ConvexResult<QJsonValue>>> autoResults_;
    std::vector<std::shared_ptr<Pending<QString>>> pendingLogins_;

    QCoro::Task<ConvexResult<QJsonValue>> run(Call::Kind kind, QString name, QJsonObject args);
    QCoro::Task<ConvexResult<QString>> logIn();
};
