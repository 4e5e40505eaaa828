#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <atomic>
#include <thread>

// Another application holding the CLIPBOARD: its own X connection and thread, answering TARGETS and each of
// its targets (small data only, no INCR) until it is destroyed or loses the selection. Desktop tests only.
class X11ClipboardOwner {
public:
    using Targets = QList<QPair<QByteArray, QByteArray>>; // target name → bytes, in the order offered

    explicit X11ClipboardOwner(Targets targets);
    ~X11ClipboardOwner();
    X11ClipboardOwner(const X11ClipboardOwner&) = delete;
    X11ClipboardOwner& operator=(const X11ClipboardOwner&) = delete;

    // True once the selection is ours, false again after another client took it.
    bool owns() const { return owns_; }

private:
    void serve();

    Targets targets_;
    std::atomic<bool> owns_{false};
    std::atomic<bool> stop_{false};
    std::atomic<bool> ready_{false};
    std::thread thread_;
};

// Reads target of the CLIPBOARD as another application would (xclip), processing this process's events
// meanwhile so that an owner inside the test process can answer. Empty on failure.
QByteArray readClipboardWithXclip(const QByteArray& target);
