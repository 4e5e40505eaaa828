#include "Platform/linux/X11TrayAppearance.h"

#include <QSocketNotifier>
#include <algorithm>
#include <string>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

// Brings in Xlib, whose macros (Bool, Status, ...) break Qt headers included after it.
#include "Platform/linux/X11ErrorTrap.h"

X11TrayAppearance::X11TrayAppearance(QByteArray displayName) {
    display_ = XOpenDisplay(displayName.isEmpty() ? nullptr : displayName.constData());
    if (!display_)
        return;
    root_ = DefaultRootWindow(display_);
    const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(display_));
    selection_ = XInternAtom(display_, selection.c_str(), False);
    managerAtom_ = XInternAtom(display_, "MANAGER", False);
    coloursAtom_ = XInternAtom(display_, "_NET_SYSTEM_TRAY_COLORS", False);
    // A tray that starts announces itself to the root window's structure listeners.
    XSelectInput(display_, root_, StructureNotifyMask);
    findManager();
    notifier_ = std::make_unique<QSocketNotifier>(ConnectionNumber(display_), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { drain(); });
    // Events that came in with the replies above are already off the socket.
    drain();
}

X11TrayAppearance::~X11TrayAppearance() {
    notifier_.reset();
    if (display_) {
        X11ErrorTrap trap(display_);
        XCloseDisplay(display_);
    }
}

void X11TrayAppearance::findManager() {
    X11ErrorTrap trap(display_);
    manager_ = XGetSelectionOwner(display_, selection_);
    // The tray may end between the two requests; its successor announces itself again.
    if (manager_ != None) {
        XSelectInput(display_, manager_, PropertyChangeMask | StructureNotifyMask);
        if (trap.sync())
            manager_ = None;
    }
    readColours();
}

void X11TrayAppearance::readColours() {
    std::optional<QColor> colour;
    if (manager_ != None) {
        X11ErrorTrap trap(display_);
        Atom type = None;
        int format = 0;
        unsigned long count = 0, remaining = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display_, manager_, coloursAtom_, 0, 12, False, XA_CARDINAL, &type, &format,
                               &count, &remaining, &data) == Success &&
            data) {
            // Xlib hands 32-bit items over as longs. The protocol's channels are 16-bit; a tray that writes
            // more is held to the range rather than wrapped.
            if (type == XA_CARDINAL && format == 32 && count >= 3) {
                const auto* values = reinterpret_cast<const long*>(data);
                const auto channel = [&](int i) { return quint16(std::clamp(values[i], 0L, 65535L)); };
                colour = QColor::fromRgba64(channel(0), channel(1), channel(2));
            }
            XFree(data);
        }
    }
    if (colour == foreground_)
        return;
    foreground_ = colour;
    if (onChange_)
        onChange_();
}

void X11TrayAppearance::drain() {
    while (XPending(display_)) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == ClientMessage && event.xclient.message_type == managerAtom_ &&
            Atom(event.xclient.data.l[1]) == selection_) {
            findManager();
        } else if (event.type == DestroyNotify && manager_ != None &&
                   event.xdestroywindow.window == manager_) {
            manager_ = None;
            readColours();
        } else if (event.type == PropertyNotify && manager_ != None && event.xproperty.window == manager_ &&
                   event.xproperty.atom == coloursAtom_) {
            readColours();
        }
    }
}
