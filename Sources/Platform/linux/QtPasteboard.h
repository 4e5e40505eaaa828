#pragma once

#include "Platform/Pasteboard.h"

#include <QObject>
#include <QPointer>
#include <chrono>
#include <memory>

class QMimeData;
class Scheduler;

// The CLIPBOARD selection through QClipboard. Reading another application's formats is a synchronous round
// trip to that application each, so a snapshot reads one format per main-queue turn and starts over if the
// clipboard changes hands meanwhile. The text put on by setText reports every read by another application.
// While the program owns the clipboard it must keep running: X11 has no central store.
class QtPasteboard final : public Pasteboard {
public:
    explicit QtPasteboard(Scheduler& scheduler);
    ~QtPasteboard() override;

    void snapshot(std::function<void(Contents)> done) override;
    void setText(const QString& text, std::function<void()> fetched) override;
    void write(const Contents& items) override;
    bool holdsOwnText() const override;

    // For the end of the program, with the event loop stopped. X11 keeps no copy of the clipboard: what we
    // own goes with us, unless a clipboard manager has copied it, which managers do as soon as new contents
    // appear. So contents put on by write() that no other application has read yet are served until one has
    // (and the transfer has had a moment to finish), until another application takes the clipboard, or until
    // limit, whichever comes first. Runs a local event loop meanwhile; returns at once in every other case.
    void serveUntilCopied(std::chrono::milliseconds limit);

    // Formats that describe the selection protocol or Qt's own conversions rather than the contents.
    static bool isMetaFormat(const QString& format);

private:
    struct Shared;
    struct Reading;
    void readStep(const std::shared_ptr<Reading>& reading);

    Scheduler& scheduler_;
    std::shared_ptr<Shared> shared_;
    QObject context_;
    // The data of the last setText; Qt deletes it when another application takes the clipboard.
    QPointer<QMimeData> ownText_;
    // The data of the last write, likewise.
    QPointer<QMimeData> written_;
};
