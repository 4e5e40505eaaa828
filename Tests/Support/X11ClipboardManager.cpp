/*
 * Watches the CLIPBOARD from a background thread with its own X connection. XFixes reports each
 * change of owner, and the thread asks the new owner to convert the contents to UTF8_STRING into a
 * property on its hidden 1×1 window. It then reads those bytes into copies_ under the mutex. The
 * constructor waits for the thread to be ready, so changes after construction are seen. The
 * destructor sets stop_ and joins.
 */
#include "Support/X11ClipboardManager.h"

#include "Support/X11EventPump.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

X11ClipboardManager::X11ClipboardManager() {
    thread_ = std::thread([this] { watch(); });
    // The thread sets ready_ on its failure path too, so this wait ends even without a display.
    while (!ready_)
        std::this_thread::yield();
}

X11ClipboardManager::~X11ClipboardManager() {
    stop_ = true;
    thread_.join();
}

QList<QByteArray> X11ClipboardManager::copies() const {
    std::lock_guard lock(mutex_);
    return copies_;
}

void X11ClipboardManager::watch() {
    Display* display = XOpenDisplay(nullptr);
    int fixesEvent = 0, fixesError = 0;
    // Without a display or the XFixes extension nothing is watched, and copies() stays empty.
    if (!display || !XFixesQueryExtension(display, &fixesEvent, &fixesError)) {
        if (display)
            XCloseDisplay(display);
        ready_ = true;
        return;
    }
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    const Atom property = XInternAtom(display, "QUILLSONG_TEST_MANAGER", False);
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XFixesSelectSelectionInput(display, window, clipboard, XFixesSetSelectionOwnerNotifyMask);
    // XSync makes sure the server has registered the selection input before the constructor is
    // released.
    XSync(display, False);
    ready_ = true;

    pumpX11Events(display, stop_, [&](XEvent& event) {
        if (event.type == fixesEvent + XFixesSelectionNotify) {
            const auto& notify = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
            // A None owner means the clipboard was cleared, and this window's own ownership is
            // ignored; neither is converted.
            if (notify.owner != None && notify.owner != window)
                XConvertSelection(display, clipboard, utf8, property, window, notify.selection_timestamp);
        } else if (event.type == SelectionNotify && event.xselection.property != None) {
            Atom type = None;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            // Reading with delete set removes the property for the next copy. The length limit is
            // in 32-bit units: 1 << 20 allows 4 MiB.
            if (XGetWindowProperty(display, window, property, 0, 1 << 20, True, AnyPropertyType, &type,
                                   &format, &count, &after, &data) == Success &&
                data && format == 8) {
                std::lock_guard lock(mutex_);
                copies_.append(QByteArray(reinterpret_cast<const char*>(data), qsizetype(count)));
            }
            if (data)
                XFree(data);
        }
    });
    XDestroyWindow(display, window);
    XCloseDisplay(display);
}
