#pragma once

#include <QColor>
#include <functional>
#include <optional>

// What the desktop's system tray says about its own look, so that an icon drawn for it reads on its
// background. Main thread only.
class TrayAppearance {
public:
    virtual ~TrayAppearance() = default;

    // The colour the tray wants its icons' symbols drawn in (its foreground); none while no tray is running
    // or the running one does not say.
    virtual std::optional<QColor> foreground() const = 0;
    // onChange runs on the main thread whenever foreground() may answer differently: a tray starts, ends or
    // changes its colours. One handler at a time; an empty one stops the calls.
    virtual void setOnChange(std::function<void()> onChange) = 0;
};
