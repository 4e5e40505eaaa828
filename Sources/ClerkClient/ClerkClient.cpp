/*
 * Builds the sign-in client's error and event values and the per-subscription queues behind its
 * event streams. ClerkEventHub keeps a weak pointer to each EventQueue it creates; send() appends
 * a copy of the event to every queue not yet ended, and wakeLater() posts the resume of a waiting
 * next() to the scheduler instead of resuming it inline. Destroying a stream or the hub marks its
 * queues ended, so a waiting next() returns an empty optional once the buffer is drained.
 */
#include "ClerkClient/ClerkClient.h"

#include <algorithm>

QString ClerkError::description() const {
    QString text = message;
    if (!serviceCode.isEmpty())
        text += QStringLiteral(" [%1]").arg(serviceCode);
    return text;
}

bool ClerkError::mayPass() const {
    // Any 5xx, 408 and 429 count as passing; for example 503 gives true, while 404 or 401 give
    // false.
    if (domain == apiDomain)
        return code >= 500 || code == 408 || code == 429;
    if (domain == clientDomain)
        return code == Network || code == InvalidResponse || code == NotLoaded;
    return false;
}

ClerkError ClerkError::userCancel() {
    return ClerkError{webAuthenticationDomain, Canceled, QStringLiteral("The sign-in was canceled."), {}};
}

ClerkError ClerkError::client(ClientCode code, QString message, QString serviceCode) {
    return ClerkError{clientDomain, code, std::move(message), std::move(serviceCode)};
}

ClerkEvent ClerkEvent::sessionChanged(std::optional<ClerkSession> oldSession,
                                      std::optional<ClerkSession> newSession) {
    ClerkEvent event;
    event.kind = Kind::SessionChanged;
    event.oldSession = std::move(oldSession);
    event.newSession = std::move(newSession);
    return event;
}

ClerkEvent ClerkEvent::tokenRefreshed(QString token) {
    ClerkEvent event;
    event.kind = Kind::TokenRefreshed;
    event.token = std::move(token);
    return event;
}

void ClerkDetail::EventQueue::wakeLater(const std::shared_ptr<EventQueue>& self) {
    // At most one wake is outstanding per queue, and none is posted unless a coroutine is
    // suspended on it.
    if (wakePosted || !waiter)
        return;
    wakePosted = true;
    // The posted block holds only a weak pointer, so a queue freed before the block runs is
    // skipped.
    scheduler->post([weak = std::weak_ptr<EventQueue>(self)] {
        auto queue = weak.lock();
        if (!queue)
            return;
        // Cleared before resuming, so that a consumer which suspends again during the resume can
        // get a new wake.
        queue->wakePosted = false;
        if (auto waiter = std::exchange(queue->waiter, {}))
            waiter.resume();
    });
}

namespace {
// Holds a plain pointer: GCC 12 can destroy a co_await operand twice inside a loop, so operands carry nothing
// that a second destruction would harm.
struct NextEventAwaiter {
    ClerkDetail::EventQueue* queue;
    bool await_ready() const noexcept { return !queue->events.empty() || queue->ended; }
    void await_suspend(std::coroutine_handle<> handle) { queue->waiter = handle; }
    void await_resume() const noexcept {}
};
} // namespace

ClerkEventStream::~ClerkEventStream() {
    queue_->ended = true;
    queue_->wakeLater(queue_);
}

QCoro::Task<std::optional<ClerkEvent>> ClerkEventStream::next() {
    // The queue, not this object, is what the waiting coroutine holds on to: the stream may be destroyed
    // while we wait.
    auto queue = queue_;
    // The condition is checked again after every resume rather than trusting the wake alone.
    while (queue->events.empty() && !queue->ended)
        co_await NextEventAwaiter{queue.get()};
    // An ended queue still hands out the events buffered before it ended; only an empty one ends
    // the loop.
    if (queue->events.empty())
        co_return std::nullopt;
    ClerkEvent event = std::move(queue->events.front());
    queue->events.pop_front();
    co_return event;
}

std::optional<ClerkEvent> ClerkEventStream::tryNext() {
    if (queue_->events.empty())
        return std::nullopt;
    ClerkEvent event = std::move(queue_->events.front());
    queue_->events.pop_front();
    return event;
}

ClerkEventHub::~ClerkEventHub() {
    for (auto& weak : queues_) {
        if (auto queue = weak.lock()) {
            queue->ended = true;
            queue->wakeLater(queue);
        }
    }
}

std::unique_ptr<ClerkEventStream> ClerkEventHub::subscribe() {
    auto queue = std::make_shared<ClerkDetail::EventQueue>();
    queue->scheduler = &scheduler_;
    // Expired subscriptions are dropped here and in send(), so the list does not grow with streams
    // already destroyed.
    std::erase_if(queues_, [](const auto& weak) { return weak.expired(); });
    queues_.push_back(queue);
    return std::make_unique<ClerkEventStream>(queue);
}

void ClerkEventHub::send(const ClerkEvent& event) {
    std::erase_if(queues_, [](const auto& weak) { return weak.expired(); });
    for (auto& weak : queues_) {
        // A queue that has ended takes no further events.
        if (auto queue = weak.lock(); queue && !queue->ended) {
            queue->events.push_back(event);
            queue->wakeLater(queue);
        }
    }
}
