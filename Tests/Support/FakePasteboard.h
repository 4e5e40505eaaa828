#pragma once

#include "Platform/Pasteboard.h"

#include <QStringList>

// A clipboard held in memory. It records what the program did to it, and a test plays the focused application
// that reads the pasted text (fetchText).
class FakePasteboard final : public Pasteboard {
public:
    void snapshot(std::function<void(Contents)> done) override;
    void setText(const QString& text, std::function<void()> fetched) override;
    void write(const Contents& items) override;
    bool holdsOwnText() const override { return holdsOurText_; }

    // Another application reads the text we put on: returns it and tells whoever is waiting for the read.
    // Empty when the clipboard holds something else.
    QString fetchText();
    // Another application (or the user) copies something: it replaces whatever is on the clipboard.
    void copyFromAnotherApplication(const Contents& items);
    QString text() const;

    Contents contents;
    // "snapshot", "setText <text>", "write <number of items>", in the order they happened.
    QStringList operations;

private:
    std::function<void()> fetched_;
    bool holdsOurText_ = false;
};
