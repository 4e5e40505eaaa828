/*
 * Calls handle for each X event until stop is set. When none is queued it waits at most 20 ms on
 * the connection's socket, so stop is seen within about that time.
 */
#include "Support/X11EventPump.h"

#include <poll.h>

void pumpX11Events(Display* display, const std::atomic<bool>& stop,
                   const std::function<void(XEvent&)>& handle) {
    while (!stop) {
        if (!XPending(display)) {
            pollfd fd{ConnectionNumber(display), POLLIN, 0};
            poll(&fd, 1, 20);
            continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        handle(event);
    }
}
