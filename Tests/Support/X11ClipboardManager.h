#pragma once

#include <QByteArray>
#include <QList>
#include <atomic>
#include <mutex>
#include <thread>

// A clipboard manager as desktops run one (mutter's, clipman): whenever the CLIPBOARD changes hands it copies
// the new contents' text at once, so that it can keep them once their owner has gone. Its own X connection
// and thread. Desktop tests only.
class X11ClipboardManager {
public:
    X11ClipboardManager();
    ~X11ClipboardManager();
    X11ClipboardManager(const X11ClipboardManager&) = delete;
    X11ClipboardManager& operator=(const X11ClipboardManager&) = delete;

    // The texts copied so far, oldest first (a failed copy adds nothing).
    QList<QByteArray> copies() const;

private:
    void watch();

    mutable std::mutex mutex_;
    QList<QByteArray> copies_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> ready_{false};
    std::thread thread_;
};
