/*
 * The clipboard is a list of items, each mapping MIME types to bytes. Only setText marks the
 * contents as the program's own text and keeps the fetched callback. write and
 * copyFromAnotherApplication clear both, so a later fetchText returns empty and notifies nobody.
 * snapshot hands the current contents to done synchronously.
 */
#include "Support/FakePasteboard.h"

void FakePasteboard::snapshot(std::function<void(Contents)> done) {
    operations << QStringLiteral("snapshot");
    done(contents);
}

void FakePasteboard::setText(const QString& text, std::function<void()> fetched) {
    operations << QStringLiteral("setText ") + text;
    contents = {Item{{QStringLiteral("text/plain"), text.toUtf8()}}};
    fetched_ = std::move(fetched);
    holdsOurText_ = true;
}

void FakePasteboard::write(const Contents& items) {
    operations << QStringLiteral("write ") + QString::number(items.size());
    contents = items;
    fetched_ = nullptr;
    holdsOurText_ = false;
}

void FakePasteboard::copyFromAnotherApplication(const Contents& items) {
    contents = items;
    fetched_ = nullptr;
    holdsOurText_ = false;
}

QString FakePasteboard::fetchText() {
    if (!holdsOurText_)
        return {};
    // The callback is kept after the read, so each later fetchText calls it again.
    if (fetched_)
        fetched_();
    return text();
}

QString FakePasteboard::text() const {
    if (contents.isEmpty())
        return {};
    // Only the first item's text/plain entry is read; an item without one gives an empty string.
    return QString::fromUtf8(contents.first().value(QStringLiteral("text/plain")));
}
