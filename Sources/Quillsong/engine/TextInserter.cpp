#include "Quillsong/engine/TextInserter.h"

#include "Platform/KeySynthesizer.h"
#include "Platform/Pasteboard.h"
#include "Platform/Scheduler.h"
#include "Platform/SystemLog.h"

#include <chrono>
#include <deque>
#include <memory>

using namespace std::chrono_literals;

namespace TextInserter {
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
    Snapshot snapshot;
    bool chordPosted = false;
    bool earliestPassed = false; // restoreDelay after the chord
    bool fetchSettled = false;   // fetchGrace after the target's first read
    bool fetchSeen = false;
    Scheduler::TimerId limitTimer = Scheduler::NoTimer;
};

struct Installation {
    Pasteboard& pasteboard;
    KeySynthesizer& keys;
    Scheduler& scheduler;
    // The paste in flight (at most one) and the dictations that arrived meanwhile, in order.
    std::unique_ptr<Paste> current;
    std::deque<QString> waiting;
    // Run once the last of the pastes above has been restored.
    std::deque<std::function<void()>> idleWaiters;
    // Tells a delayed step whether its paste is still the one in flight. Starts where the previous
    // installation stopped, so a step left over from it never matches.
    std::uint64_t generation;
};

std::unique_ptr<Installation> installed;
std::uint64_t nextGeneration = 0;

void begin(const QString& text);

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

void simulatePaste(KeySynthesizer& keys) {
    keys.pasteChord();
}

void restorePasteboard(Pasteboard& pasteboard, const Snapshot& snapshot) {
    // An empty snapshot empties the clipboard: the dictated text does not stay behind.
    pasteboard.write(snapshot.items);
}

// Runs a step of the paste in flight only if it is still the one that scheduled it.
template <typename Fn> auto ifCurrent(std::uint64_t generation, Fn fn) {
    return [generation, fn = std::move(fn)] {
        if (installed && installed->current && installed->generation == generation)
            fn(*installed, *installed->current);
    };
}

void finish(Installation& in, Paste& paste) {
    in.scheduler.cancel(paste.limitTimer);
    restorePasteboard(in.pasteboard, paste.snapshot);
    in.current.reset();
    in.generation = ++nextGeneration;
    if (!in.waiting.empty()) {
        QString next = std::move(in.waiting.front());
        in.waiting.pop_front();
        begin(next);
        return;
    }
    // A waiter may paste again; that paste's own waiters wait for it.
    std::deque<std::function<void()>> waiters;
    waiters.swap(in.idleWaiters);
    for (auto& fn : waiters)
        fn();
}

void restoreIfSettled(Installation& in, Paste& paste) {
    if (paste.earliestPassed && paste.fetchSettled)
        finish(in, paste);
}

void textFetched(Installation& in, Paste& paste) {
    // Reads before the chord come from clipboard managers, not from the application we paste into.
    if (!paste.chordPosted || paste.fetchSeen)
        return;
    paste.fetchSeen = true;
    in.scheduler.after(fetchGrace, ifCurrent(in.generation, [](Installation& in, Paste& paste) {
                           paste.fetchSettled = true;
                           restoreIfSettled(in, paste);
                       }));
}

void chordDue(Installation& in, Paste& paste) {
    simulatePaste(in.keys);
    paste.chordPosted = true;
    const std::uint64_t generation = in.generation;
    in.scheduler.after(restoreDelay, ifCurrent(generation, [](Installation& in, Paste& paste) {
                           paste.earliestPassed = true;
                           restoreIfSettled(in, paste);
                       }));
    paste.limitTimer =
        in.scheduler.after(restoreLimit, ifCurrent(generation, [](Installation& in, Paste& paste) {
                               paste.limitTimer = Scheduler::NoTimer;
                               finish(in, paste);
                           }));
}

void snapshotTaken(Installation& in, Paste& paste, Pasteboard::Contents contents) {
    paste.snapshot = snapshotPasteboard(std::move(contents));
    const std::uint64_t generation = in.generation;
    in.pasteboard.setText(paste.text, ifCurrent(generation, textFetched));
    in.scheduler.after(pasteDelay, ifCurrent(generation, chordDue));
}

void begin(const QString& text) {
    Installation& in = *installed;
    in.current = std::make_unique<Paste>();
    in.current->text = text;
    const std::uint64_t generation = in.generation;
    in.pasteboard.snapshot([generation](Pasteboard::Contents contents) {
        ifCurrent(generation, [&contents](Installation& in, Paste& paste) {
            snapshotTaken(in, paste, std::move(contents));
        })();
    });
}

} // namespace

void install(Pasteboard& pasteboard, KeySynthesizer& keys, Scheduler& scheduler) {
    installed.reset(new Installation{pasteboard, keys, scheduler, nullptr, {}, {}, ++nextGeneration});
}

void uninstall() {
    installed.reset();
    ++nextGeneration;
}

void insert(const QString& text) {
    if (text.isEmpty())
        return;
    if (!installed) {
        SystemLog::write(QStringLiteral("paste skipped: text insertion is not set up"));
        return;
    }
    if (installed->current) {
        installed->waiting.push_back(text);
        return;
    }
    begin(text);
}

void whenIdle(std::function<void()> fn) {
    if (!installed || !installed->current) {
        fn();
        return;
    }
    installed->idleWaiters.push_back(std::move(fn));
}

} // namespace TextInserter
