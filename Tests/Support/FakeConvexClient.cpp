/*
 * Mutations, actions and log-ins each await a shared Pending slot, and the test's own call fills
 * that slot and resumes the waiting coroutine before returning. A mutation or action records a
 * Call holding its slot, and complete or completeNext resolve it. A log-in's slot is filled at
 * once from loginResult or queued until completeLogin. The subscription list and the Handle
 * returned to the caller share each Subscription, so destroying the handle only marks the entry
 * inactive, and pushResult and pushError then skip it.
 */
#include "Support/FakeConvexClient.h"

namespace {

// Holds the slot by shared_ptr, so the slot stays alive while the coroutine is suspended even if
// calls_ reallocates. await_resume copies the result out, so the slot keeps it and isDone stays
// true.
template <class T> struct Await {
    std::shared_ptr<FakeConvexClient::Pending<T>> pending;
    bool await_ready() const noexcept { return pending->await_ready(); }
    void await_suspend(std::coroutine_handle<> h) noexcept { pending->await_suspend(h); }
    ConvexResult<T> await_resume() { return *pending->result; }
};

// The first result wins: resolving a slot that already has a result does nothing, so completing an
// auto-answered or finished call has no effect. std::exchange clears the stored handle before
// resuming, so the slot never keeps the handle of a coroutine that has moved on.
template <class T> void resolve(FakeConvexClient::Pending<T>& pending, ConvexResult<T> result) {
    if (pending.result)
        return;
    pending.result = std::move(result);
    if (pending.waiter)
        std::exchange(pending.waiter, {}).resume();
}

} // namespace

class FakeConvexClient::Handle final : public ConvexSubscription {
public:
    explicit Handle(std::shared_ptr<Subscription> s) : subscription_(std::move(s)) {}
    // Only marks the shared entry inactive; subscriptions() still lists it afterwards.
    ~Handle() override { subscription_->active = false; }

private:
    std::shared_ptr<Subscription> subscription_;
};

FakeConvexClient::~FakeConvexClient() = default;

std::unique_ptr<ConvexSubscription> FakeConvexClient::subscribe(const QString& name, const QJsonObject& args,
                                                                ResultHandler onResult,
                                                                ErrorHandler onError) {
    auto s = std::make_shared<Subscription>(
        Subscription{name, args, std::move(onResult), std::move(onError), true});
    subscriptions_.push_back(s);
    return std::make_unique<Handle>(s);
}

std::vector<std::shared_ptr<FakeConvexClient::Subscription>>
FakeConvexClient::active(const QString& name, std::optional<QJsonObject> args) const {
    std::vector<std::shared_ptr<Subscription>> out;
    for (const auto& s : subscriptions_) {
        if (s->active && s->name == name && (!args || s->args == *args))
            out.push_back(s);
    }
    return out;
}

int FakeConvexClient::pushResult(const QString& name, const QJsonValue& value) {
    const auto targets = active(name);
    for (const auto& s : targets) {
        // active is checked again because an earlier handler in this loop may have destroyed
        // another target's handle. The handler is copied before the call so it stays alive even if
        // the call replaces the stored one. The count returned is the number of targets gathered
        // before the loop.
        if (s->active && s->onResult) {
            auto handler = s->onResult;
            handler(value);
        }
    }
    return int(targets.size());
}

int FakeConvexClient::pushError(const QString& name, const ConvexError& error) {
    const auto targets = active(name);
    for (const auto& s : targets) {
        // The entry is marked ended before its handler runs, so the handler already sees it
        // inactive and a second pushError no longer reaches it.
        s->active = false;
        if (s->onError) {
            auto handler = s->onError;
            handler(error);
        }
    }
    return int(targets.size());
}

QCoro::Task<ConvexResult<QJsonValue>> FakeConvexClient::run(Call::Kind kind, QString name, QJsonObject args) {
    auto pending = std::make_shared<Pending<QJsonValue>>();
    calls_.push_back(Call{kind, name, args, pending});
    // Every matching auto result is applied in order, so the one set last for a name wins. Because
    // the slot is filled before the co_await, await_ready is true and the coroutine does not
    // suspend.
    for (const auto& [autoName, result] : autoResults_) {
        if (autoName == name)
            pending->result = result;
    }
    Await<QJsonValue> awaiter{pending}; // named: GCC 12 destroys a braced temporary operand twice
    auto result = co_await awaiter;
    co_return result;
}

QCoro::Task<ConvexResult<QJsonValue>> FakeConvexClient::mutation(QString name, QJsonObject args) {
    return run(Call::Kind::Mutation, std::move(name), std::move(args));
}

QCoro::Task<ConvexResult<QJsonValue>> FakeConvexClient::action(QString name, QJsonObject args) {
    return run(Call::Kind::Action, std::move(name), std::move(args));
}

std::vector<FakeConvexClient::Call> FakeConvexClient::callsTo(const QString& name) const {
    std::vector<Call> out;
    for (const auto& c : calls_) {
        if (c.name == name)
            out.push_back(c);
    }
    return out;
}

void FakeConvexClient::complete(size_t index, ConvexResult<QJsonValue> result) {
    if (index < calls_.size()) {
        // A reference into calls_ could dangle once a resumed coroutine appends to it and the
        // vector reallocates.
        auto pending = calls_[index].pending; // resuming may add calls
        resolve(*pending, std::move(result));
    }
}

bool FakeConvexClient::completeNext(const QString& name, ConvexResult<QJsonValue> result) {
    // Scans from index 0 and skips finished calls, so the oldest open call to name gets the
    // result; returns false when no call to name is open.
    for (size_t i = 0; i < calls_.size(); ++i) {
        if (calls_[i].name == name && !calls_[i].isDone()) {
            complete(i, std::move(result));
            return true;
        }
    }
    return false;
}

void FakeConvexClient::setAutoResult(const QString& name, ConvexResult<QJsonValue> result) {
    // Appends rather than replaces; run applies the entries in order, so the latest one for a name
    // takes effect.
    autoResults_.emplace_back(name, std::move(result));
}

void FakeConvexClient::setAuthState(ConvexAuthState state) {
    authState_ = std::move(state);
    emit authStateChanged(authState_);
}

QCoro::Task<ConvexResult<QString>> FakeConvexClient::logIn() {
    ++loginCount;
    // Loading is emitted before any result is known, even when loginResult answers at once.
    setAuthState(ConvexAuthState::loading());
    auto pending = std::make_shared<Pending<QString>>();
    if (loginResult)
        pending->result = *loginResult;
    else
        pendingLogins_.push_back(pending);
    Await<QString> awaiter{pending}; // named: GCC 12 destroys a braced temporary operand twice
    auto result = co_await awaiter;
    if (result)
        setAuthState(ConvexAuthState::authenticated(result.value()));
    else
        setAuthState(ConvexAuthState::unauthenticated());
    co_return result;
}

void FakeConvexClient::completeLogin(ConvexResult<QString> result) {
    // Moving the list out first means log-ins started by a resumed coroutine queue for the next
    // completeLogin instead of being answered by this one. Each waiter gets its own copy of
    // result.
    auto waiting = std::move(pendingLogins_);
    pendingLogins_.clear();
    for (auto& pending : waiting)
        resolve(*pending, result);
}

QCoro::Task<ConvexResult<QString>> FakeConvexClient::loginFromCache() {
    return logIn();
}

QCoro::Task<ConvexResult<QString>> FakeConvexClient::login() {
    return logIn();
}

QCoro::Task<void> FakeConvexClient::logout() {
    ++logoutCount;
    // A failing log-out leaves the state and emits nothing, and the coroutine never suspends
    // either way.
    if (logoutSucceeds)
        setAuthState(ConvexAuthState::unauthenticated());
    co_return;
}
