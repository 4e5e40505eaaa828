#pragma once

#include "Platform/TrayAppearance.h"

#include <QByteArray>
#include <memory>

class QSocketNotifier;
struct _XDisplay;

// The X11 system tray's colours, as a tray that follows the freedesktop.org system-tray protocol publishes
// them on its manager window (_NET_SYSTEM_TRAY_COLORS: foreground, error, warning and success as 16-bit RGB;
// i3bar, polybar and the GTK panels' trays set it). Read on its own X connection, served on the main thread;
// a tray that starts, ends or changes its colours later is followed. No display: it never has a colour.
class X11TrayAppearance final : public TrayAppearance {
public:
    // displayName: the X display to ask; empty means $DISPLAY.
    explicit X11TrayAppearance(QByteArray displayName = {});
    ~X11TrayAppearance() override;
    X11TrayAppearance(const X11TrayAppearance&) = delete;
    X11TrayAppearance& operator=(const X11TrayAppearance&) = delete;

    std::optional<QColor> foreground() const override { return foreground_; }
    void setOnChange(std::function<void()> onChange) override { onChange_ = std::move(onChange); }

private:
    void findManager();
    void readColours();
    void drain();

    _XDisplay* display_ = nullptr;
    unsigned long root_ = 0;
    unsigned long selection_ = 0; // _NET_SYSTEM_TRAY_S<screen>
    unsigned long managerAtom_ = 0;
    unsigned long coloursAtom_ = 0;
    unsigned long manager_ = 0; // the tray's manager window, 0 while there is no tray
    std::optional<QColor> foreground_;
    std::function<void()> onChange_;
    std::unique_ptr<QSocketNotifier> notifier_;
};
