/*
 * Acts as another client that owns the CLIPBOARD. Its thread opens a display, interns each target
 * name in order, and takes the selection with a hidden window. It records in owns_ whether it got
 * the selection, then answers each SelectionRequest until stop_ is set. A SelectionClear sets
 * owns_ false. readClipboardWithXclip reads the clipboard through an xclip process while
 * processing this process's events.
 */
#include "Support/X11ClipboardOwner.h"

#include "Support/Desktop.h"
#include "Support/X11EventPump.h"

#include <QProcess>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <vector>

X11ClipboardOwner::X11ClipboardOwner(Targets targets) : targets_(std::move(targets)) {
    thread_ = std::thread([this] { serve(); });
    // Waiting for ready_ makes owns() meaningful once the constructor returns. ready_ is also set
    // when no display opens.
    while (!ready_)
        std::this_thread::yield();
}

X11ClipboardOwner::~X11ClipboardOwner() {
    stop_ = true;
    thread_.join();
}

void X11ClipboardOwner::serve() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        ready_ = true;
        return;
    }
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    const Atom targetsAtom = XInternAtom(display, "TARGETS", False);
    std::vector<Atom> atoms;
    for (const auto& [name, bytes] : targets_)
        atoms.push_back(XInternAtom(display, name.constData(), False));
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(display, clipboard, window, CurrentTime);
    XSync(display, False);
    // Asking for the owner after XSync confirms the server accepted the ownership.
    owns_ = XGetSelectionOwner(display, clipboard) == window;
    ready_ = true;

    pumpX11Events(display, stop_, [&](XEvent& event) {
        if (event.type == SelectionClear) {
            owns_ = false;
        } else if (event.type == SelectionRequest) {
            const XSelectionRequestEvent& request = event.xselectionrequest;
            XSelectionEvent reply{};
            reply.type = SelectionNotify;
            reply.display = display;
            reply.requestor = request.requestor;
            reply.selection = request.selection;
            reply.target = request.target;
            reply.time = request.time;
            // A reply whose property stays None refuses the request, as for a target not offered.
            reply.property = None;
            // A requestor that names no property gets the data in a property named after the
            // target.
            const Atom property = request.property != None ? request.property : request.target;
            if (request.target == targetsAtom) {
                // TARGETS lists itself first, then each target atom in the order given, as 32-bit
                // values.
                std::vector<Atom> offered{targetsAtom};
                offered.insert(offered.end(), atoms.begin(), atoms.end());
                XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<unsigned char*>(offered.data()), int(offered.size()));
                reply.property = property;
            } else {
                // Every entry is checked. When two share a name, each write replaces the property,
                // so the last entry's bytes stand.
                for (size_t i = 0; i < atoms.size(); ++i) {
                    if (atoms[i] != request.target)
                        continue;
                    // Index i matches targets_ because atoms was filled in the same order.
                    const QByteArray& bytes = targets_[qsizetype(i)].second;
                    XChangeProperty(display, request.requestor, property, request.target, 8, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(bytes.constData()),
                                    int(bytes.size()));
                    reply.property = property;
                }
            }
            // The reply is sent whether or not data was written, so the requestor never waits in
            // vain.
            XSendEvent(display, request.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
            // Flushing sends the reply now rather than on the next pump turn.
            XFlush(display);
        }
    });
    XDestroyWindow(display, window);
    XCloseDisplay(display);
}

QByteArray readClipboardWithXclip(const QByteArray& target) {
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"),
                {"-selection", "clipboard", "-o", "-t", QString::fromLatin1(target)});
    // waitUntil processes this process's events, so an owner in the test thread can answer xclip.
    // After 5 s xclip is killed and the result is empty.
    if (!waitUntil([&] { return xclip.state() == QProcess::NotRunning; }, 5000)) {
        xclip.kill();
        xclip.waitForFinished();
        return {};
    }
    // A crash or any nonzero exit gives an empty result.
    if (xclip.exitStatus() != QProcess::NormalExit || xclip.exitCode() != 0)
        return {};
    return xclip.readAllStandardOutput();
}
