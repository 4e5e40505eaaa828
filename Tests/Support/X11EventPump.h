#pragma once

#include <X11/Xlib.h>
#include <atomic>
#include <functional>

// Hands each event of display to handle, in order, until stop is set. Sleeps in poll() while nothing is
// queued, waking every 20 ms to look at stop. For the test helpers that play another X client on a thread of
// their own.
void pumpX11Events(Display* display, const std::atomic<bool>& stop,
                   const std::function<void(XEvent&)>& handle);
