#include "Platform/linux/QtPasteboard.h"

#include "Platform/Scheduler.h"

#include <QClipboard>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMimeData>
#include <QSet>
#include <QStringList>
#include <QTimer>

// State that queued notifications may reach after the pasteboard is gone.
struct QtPasteboard::Shared {
    quint64 changes = 0;        // clipboard ownership changes seen
    quint64 textGeneration = 0; // which setText the current notifying data belongs to
    bool ownRead = false;       // we are reading the clipboard ourselves (a snapshot)
    bool writtenRead = false;   // another application has read what the last write put on
    std::function<void()> onWrittenRead;
};

struct QtPasteboard::Reading {
    std::function<void(Contents)> done;
    QStringList formats;
    qsizetype next = 0;
    Item item;
    quint64 changesAtStart = 0;
    int attempts = 0;
    bool listed = false;
};

namespace {

// The text of a paste, telling us when another application reads it: on X11 the bytes move only then, so
// this is the moment the clipboard can be given back.
class NotifyingMimeData final : public QMimeData {
public:
    NotifyingMimeData(std::weak_ptr<void> alive, std::function<void()> onRead, const bool* ownRead)
        : alive_(std::move(alive)), onRead_(std::move(onRead)), ownRead_(ownRead) {}

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override {
        if (onRead_ && !alive_.expired() && !*ownRead_)
            onRead_();
        return QMimeData::retrieveData(mimeType, type);
    }

private:
    std::weak_ptr<void> alive_;
    std::function<void()> onRead_;
    const bool* ownRead_;
};

constexpr int maxAttempts = 3;
// A read is answered after the read itself; small contents leave at once, larger ones in parts.
constexpr std::chrono::milliseconds transferGrace{100};

} // namespace

QtPasteboard::QtPasteboard(Scheduler& scheduler)
    : scheduler_(scheduler), shared_(std::make_shared<Shared>()) {
    QObject::connect(QGuiApplication::clipboard(), &QClipboard::changed, &context_,
                     [shared = shared_](QClipboard::Mode mode) {
                         if (mode == QClipboard::Clipboard)
                             ++shared->changes;
                     });
}

QtPasteboard::~QtPasteboard() = default;

bool QtPasteboard::isMetaFormat(const QString& format) {
    static const QSet<QString> meta{
        QStringLiteral("TARGETS"),         QStringLiteral("MULTIPLE"),
        QStringLiteral("TIMESTAMP"),       QStringLiteral("SAVE_TARGETS"),
        QStringLiteral("DELETE"),          QStringLiteral("INSERT_SELECTION"),
        QStringLiteral("INSERT_PROPERTY"), QStringLiteral("application/x-qt-image"),
    };
    return meta.contains(format);
}

void QtPasteboard::snapshot(std::function<void(Contents)> done) {
    auto reading = std::make_shared<Reading>();
    reading->done = std::move(done);
    reading->changesAtStart = shared_->changes;
    std::weak_ptr<Shared> alive = shared_;
    scheduler_.post([this, alive, reading] {
        if (!alive.expired())
            readStep(reading);
    });
}

// One format per turn of the main queue, so that an ordinary clipboard never holds the event loop up for
// long.
void QtPasteboard::readStep(const std::shared_ptr<Reading>& reading) {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (shared_->changes != reading->changesAtStart && reading->attempts + 1 < maxAttempts) {
        // Someone else took the clipboard halfway through: what we have is a mix of two contents.
        ++reading->attempts;
        reading->changesAtStart = shared_->changes;
        reading->listed = false;
        reading->formats.clear();
        reading->item.clear();
        reading->next = 0;
    }
    shared_->ownRead = true;
    if (!reading->listed) {
        reading->listed = true;
        if (data) {
            for (const QString& format : data->formats()) {
                if (!isMetaFormat(format) && !reading->formats.contains(format))
                    reading->formats.append(format);
            }
        }
    } else if (data && reading->next < reading->formats.size()) {
        const QString& format = reading->formats.at(reading->next++);
        // QByteArray copies on write: these bytes stay ours whatever the clipboard does next.
        const QByteArray bytes = data->data(format);
        if (!bytes.isEmpty())
            reading->item.insert(format, bytes);
    } else {
        reading->next = reading->formats.size();
    }
    shared_->ownRead = false;

    if (reading->next < reading->formats.size()) {
        std::weak_ptr<Shared> alive = shared_;
        scheduler_.post([this, alive, reading] {
            if (!alive.expired())
                readStep(reading);
        });
        return;
    }
    Contents contents;
    if (!reading->item.isEmpty())
        contents.append(reading->item);
    reading->done(contents);
}

void QtPasteboard::setText(const QString& text, std::function<void()> fetched) {
    const quint64 generation = ++shared_->textGeneration;
    std::weak_ptr<Shared> alive = shared_;
    Scheduler* scheduler = &scheduler_;
    // Told later, on the main queue: the read happens while Qt answers the request, and the listener may well
    // replace the clipboard, which must not happen under Qt's feet.
    auto onRead = [alive, generation, scheduler, fetched = std::move(fetched)] {
        scheduler->post([alive, generation, fetched] {
            const auto shared = alive.lock();
            if (shared && shared->textGeneration == generation && fetched)
                fetched();
        });
    };
    auto* data = new NotifyingMimeData(alive, std::move(onRead), &shared_->ownRead);
    data->setText(text);
    QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
    ownText_ = data;
}

void QtPasteboard::write(const Contents& items) {
    ++shared_->textGeneration;
    ownText_.clear();
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (items.isEmpty()) {
        clipboard->clear(QClipboard::Clipboard);
        return;
    }
    shared_->writtenRead = false;
    std::weak_ptr<Shared> alive = shared_;
    auto* data = new NotifyingMimeData(
        alive,
        [alive] {
            if (const auto shared = alive.lock()) {
                shared->writtenRead = true;
                if (shared->onWrittenRead)
                    shared->onWrittenRead();
            }
        },
        &shared_->ownRead);
    // The X11 clipboard holds one item: the formats of every item go into it, the first item's bytes winning.
    for (const Item& item : items) {
        for (auto it = item.cbegin(); it != item.cend(); ++it) {
            if (!data->hasFormat(it.key()))
                data->setData(it.key(), it.value());
        }
    }
    clipboard->setMimeData(data, QClipboard::Clipboard);
    written_ = data;
}

bool QtPasteboard::holdsOwnText() const {
    const QClipboard* clipboard = QGuiApplication::clipboard();
    return ownText_ && clipboard->ownsClipboard() && clipboard->mimeData(QClipboard::Clipboard) == ownText_;
}

void QtPasteboard::serveUntilCopied(std::chrono::milliseconds limit) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!written_ || shared_->writtenRead || !clipboard->ownsClipboard() ||
        clipboard->mimeData(QClipboard::Clipboard) != written_)
        return;
    QEventLoop loop;
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    // Qt reports our own write once more as the server confirms it; only another owner ends the wait.
    QObject::connect(clipboard, &QClipboard::changed, &loop, [&loop, clipboard] {
        if (!clipboard->ownsClipboard())
            loop.quit();
    });
    shared_->onWrittenRead = [&loop] { QTimer::singleShot(transferGrace, &loop, &QEventLoop::quit); };
    loop.exec();
    shared_->onWrittenRead = nullptr;
}
