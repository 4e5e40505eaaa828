#include "Platform/linux/X11AccessibilityTrust.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

bool X11AccessibilityTrust::isTrusted(bool) {
    // A display that once had both extensions keeps them for the life of the connection to it (the program
    // ends with the display), so a yes is kept and the once-a-second poll stops opening connections.
    if (trusted_)
        return true;
    Display* display = XOpenDisplay(displayName_.isEmpty() ? nullptr : displayName_.constData());
    if (!display)
        return false;
    int event = 0, error = 0, major = 0, minor = 0, opcode = 0;
    const bool xtest = XTestQueryExtension(display, &event, &error, &major, &minor);
    major = XkbMajorVersion;
    minor = XkbMinorVersion;
    const bool xkb = XkbQueryExtension(display, &opcode, &event, &error, &major, &minor);
    XCloseDisplay(display);
    trusted_ = xtest && xkb;
    return trusted_;
}
