#pragma once

#include <X11/Xlib.h>
#include <utility>

// Collects the X errors of our own connection while it lives, instead of Xlib's default handler ending the
// process (a window we ask about may be gone by then); errors of other connections (Qt's) go to the handler
// that was there before. Xlib's error handler is process-wide, so it is only swapped for the duration of our
// own requests, on the main thread. Traps nest.
class X11ErrorTrap {
public:
    explicit X11ErrorTrap(Display* display) : display_(display), outer_(current) {
        current = this;
        previousHandler_ = XSetErrorHandler(&X11ErrorTrap::handle);
    }
    // No sync here: a trap may outlive its connection (one made to close it). Errors of requests that wait
    // for their answer arrive within the trap anyway; for the others, call sync() before it ends.
    ~X11ErrorTrap() {
        XSetErrorHandler(previousHandler_);
        current = outer_;
    }
    X11ErrorTrap(const X11ErrorTrap&) = delete;
    X11ErrorTrap& operator=(const X11ErrorTrap&) = delete;

    // Waits until the server has answered every request sent so far; the first error code among them, or 0.
    int sync() {
        XSync(display_, False);
        return std::exchange(error_, 0);
    }

private:
    static int handle(Display* display, XErrorEvent* error) {
        for (X11ErrorTrap* trap = current; trap; trap = trap->outer_) {
            if (trap->display_ == display) {
                if (!trap->error_)
                    trap->error_ = error->error_code;
                return 0;
            }
        }
        // Not ours: the handler in place before the outermost trap decides.
        X11ErrorTrap* outermost = current;
        while (outermost && outermost->outer_)
            outermost = outermost->outer_;
        return outermost && outermost->previousHandler_ ? outermost->previousHandler_(display, error) : 0;
    }

    static inline X11ErrorTrap* current = nullptr;
    Display* display_;
    X11ErrorTrap* outer_;
    XErrorHandler previousHandler_ = nullptr;
    int error_ = 0;
};
