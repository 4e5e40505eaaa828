#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <functional>

// The system clipboard as the paste needs it: read everything on it, put plain text on it, put saved contents
// back. Main thread only.
class Pasteboard {
public:
    // One item of the clipboard: each of its formats (a MIME type, or the name the owner gave the format)
    // with that format's bytes. The X11 clipboard holds at most one item; other systems may hold several.
    using Item = QMap<QString, QByteArray>;
    using Contents = QList<Item>;

    virtual ~Pasteboard() = default;

    // Reads every item with the bytes of each of its formats, copied, and hands them to done on the main
    // thread. Formats without data and items without any are left out; an empty clipboard gives an empty
    // list. Reading another application's formats costs a round trip each, so implementations may spread the
    // reads over several main-queue turns; done may run before snapshot returns.
    virtual void snapshot(std::function<void(Contents)> done) = 0;

    // Replaces the contents with text as plain text. Where data moves only when another application asks for
    // it (X11), fetched runs on the main thread each time another application reads the text; elsewhere it
    // may run at once or never. It stops running once the contents are replaced again.
    virtual void setText(const QString& text, std::function<void()> fetched) = 0;

    // Replaces the contents with the given items; an empty list leaves the clipboard empty.
    virtual void write(const Contents& items) = 0;

    // Whether the clipboard still holds the text of the last setText: false once anything replaced it
    // (another application's copy, a write) and before any setText.
    virtual bool holdsOwnText() const = 0;
};
