#include "Quillsong/engine/TextInserter.h"

#include "Platform/KeySynthesizer.h"
#include "Platform/Pasteboard.h"
#include "Platform/Scheduler.h"
#include "Platform/SystemLog.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <utility>

using namespace std::chrono_literals;

namespace {

// The saved clipboard: its items in order, each with the bytes of every format that had any.
struct Snapshot {
    Pasteboard::Contents items;
};

constexpr Scheduler::Duration pasteDelay = 50ms;     // text on the clipboard → chord
constexpr Scheduler::Duration restoreDelay = 200ms;  // chord → restore, at the earliest
constexpr Scheduler::Duration fetchGrace = 50ms;     // target fetched the text → restore, at the earliest
constexpr Scheduler::Duration restoreLimit = 2000ms; // chord → restore, at the latest

// One paste from its snapshot to its restore.
struct Paste {
    QString text;
    std::function<void(quint64 window)> pasted;
    Snapshot snapshot;
    bool textSet = false;
    bool chordPosted = false;
    bool earliestPassed = false; // restoreDelay after the chord
    bool fetchSettled = false;   // fetchGrace after the target's first read
    bool fetchSeen = false;
    Scheduler::TimerId limitTimer = Scheduler::NoTimer;
};

Snapshot snapshotPasteboard(Pasteboard::Contents contents) {
    Snapshot snapshot;
    for (const Pasteboard::Item& item : contents) {
        Pasteboard::Item kept;
        for (auto it = item.cbegin(); it != item.cend(); ++it) {
            if (!it.value().isEmpty())
                kept.insert(it.key(), it.value());
        }
        if (!kept.isEmpty())
            snapshot.items.append(kept);
    }
    return snapshot;
}

void simulatePaste(KeySynthesizer& keys, std::function<void(quint64 window)> posted) {
    keys.pasteChord(std::move(posted));
}

void restorePasteboard(Pasteboard& pasteboard, const Snapshot& snapshot) {
    // An empty snapshot empties the clipboard: the dictated text does not stay behind.
    pasteboard.write(snapshot.items);
}

} // namespace

// Delayed steps and clipboard callbacks hold it weakly: after the inserter is gone they find nothing to do.
struct TextInserter::Queue : std::enable_shared_from_this<Queue> {
    Queue(Pasteboard& pasteboard, KeySynthesizer& keys, Scheduler& scheduler)
        : pasteboard(pasteboard), keys(keys), scheduler(scheduler) {}

    Pasteboard& pasteboard;
    KeySynthesizer& keys;
    Scheduler& scheduler;
    // The paste in flight (at most one) and the dictations that arrived meanwhile, in order.
    std::unique_ptr<Paste> current;
    std::deque<std::pair<QString, std::function<void(quint64 window)>>> waiting;
    // Run once the last of the pastes above has been restored.
    std::deque<std::function<void()>> idleWaiters;
    // Tells a delayed step whether its paste is still the one in flight: it moves on when a paste ends.
    std::uint64_t generation = 0;
    // The program is ending (finishNow): nothing goes on the clipboard any more.
    bool ended = false;

    // A step of the paste in flight that runs only while that paste is still the one in flight; what the
    // step is called with (the snapshot's contents) is passed on after the queue and the paste.
    template <typename Fn> auto ifCurrent(Fn fn) {
        return [weak = weak_from_this(), generation = generation, fn = std::move(fn)](auto&&... arguments) {
            const std::shared_ptr<Queue> queue = weak.lock();
            if (queue && queue->current && queue->generation == generation)
                fn(*queue, *queue->current, std::forward<decltype(arguments)>(arguments)...);
        };
    }

    void begin(const QString& text, std::function<void(quint64 window)> pasted) {
        current = std::make_unique<Paste>();
        current->text = text;
        current->pasted = std::move(pasted);
        pasteboard.snapshot(ifCurrent([](Queue& queue, Paste& paste, Pasteboard::Contents contents) {
            queue.snapshotTaken(paste, std::move(contents));
        }));
    }

    void snapshotTaken(Paste& paste, Pasteboard::Contents contents) {
        paste.snapshot = snapshotPasteboard(std::move(contents));
        paste.textSet = true;
        pasteboard.setText(paste.text,
                           ifCurrent([](Queue& queue, Paste& paste) { queue.textFetched(paste); }));
        scheduler.after(pasteDelay, ifCurrent([](Queue& queue, Paste& paste) { queue.chordDue(paste); }));
    }

    void chordDue(Paste& paste) {
        simulatePaste(keys, std::move(paste.pasted));
        paste.chordPosted = true;
        scheduler.after(restoreDelay, ifCurrent([](Queue& queue, Paste& paste) {
                            paste.earliestPassed = true;
                            queue.restoreIfSettled(paste);
                        }));
        paste.limitTimer = scheduler.after(restoreLimit, ifCurrent([](Queue& queue, Paste& paste) {
                                               paste.limitTimer = Scheduler::NoTimer;
                                               queue.finish(paste);
                                           }));
    }

    void textFetched(Paste& paste) {
        // Reads before the chord come from clipboard managers, not from the application we paste into.
        if (!paste.chordPosted || paste.fetchSeen)
            return;
        paste.fetchSeen = true;
        scheduler.after(fetchGrace, ifCurrent([](Queue& queue, Paste& paste) {
                            paste.fetchSettled = true;
                            queue.restoreIfSettled(paste);
                        }));
    }

    // Gives the clipboard back and retires the paste in flight: its pending steps find it gone.
    void end(Paste& paste) {
        scheduler.cancel(paste.limitTimer);
        // Before the text went on (the snapshot still being read) the clipboard is as the user left it.
        // Whatever replaced the dictated text meanwhile (most likely the user's own copy) is newer than what
        // the snapshot holds.
        if (paste.textSet) {
            if (pasteboard.holdsOwnText())
                restorePasteboard(pasteboard, paste.snapshot);
            else
                SystemLog::write(QStringLiteral("clipboard not restored: it changed after the paste"));
        }
        current.reset();
        ++generation;
    }

    void restoreIfSettled(Paste& paste) {
        if (paste.earliestPassed && paste.fetchSettled)
            finish(paste);
    }

    void finish(Paste& paste) {
        end(paste);
        if (!waiting.empty()) {
            auto [text, pasted] = std::move(waiting.front());
            waiting.pop_front();
            begin(text, std::move(pasted));
            return;
        }
        // A waiter may paste again; that paste's own waiters wait for it.
        std::deque<std::function<void()>> waiters;
        waiters.swap(idleWaiters);
        for (auto& fn : waiters)
            fn();
    }
};

TextInserter::TextInserter(Pasteboard& pasteboard, KeySynthesizer& keys, Scheduler& scheduler)
    : queue_(std::make_shared<Queue>(pasteboard, keys, scheduler)) {}

TextInserter::~TextInserter() {
    if (queue_->current)
        queue_->scheduler.cancel(queue_->current->limitTimer);
}

void TextInserter::insert(const QString& text, std::function<void(quint64 window)> pasted) {
    if (text.isEmpty() || queue_->ended)
        return;
    if (queue_->current) {
        queue_->waiting.emplace_back(text, std::move(pasted));
        return;
    }
    queue_->begin(text, std::move(pasted));
}

void TextInserter::finishNow() {
    queue_->ended = true;
    queue_->waiting.clear();
    queue_->idleWaiters.clear();
    if (queue_->current)
        queue_->end(*queue_->current);
}

void TextInserter::whenIdle(std::function<void()> fn) {
    if (!queue_->current) {
        fn();
        return;
    }
    queue_->idleWaiters.push_back(std::move(fn));
}
