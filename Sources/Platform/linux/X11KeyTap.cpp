#include "Platform/linux/X11KeyTap.h"

#include "Platform/SystemLog.h"

#include <QSocketNotifier>
#include <QString>
#include <QTimer>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

// Brings in Xlib, whose macros (Bool, Status, ...) break Qt headers included after it.
#include "Platform/linux/X11ErrorTrap.h"

namespace {

// The keycode whose unshifted symbol in the current group is `section`, or 0. Only level 0 counts: on a
// German layout § is Shift+3, and grabbing that keycode with any modifier would take the 3 key away from the
// user. The keycode already grabbed wins while it still carries §: our own Unicode typing maps characters (§
// among them) onto a spare keycode for a moment, and moving the grab there would swallow our own keystroke.
int findSectionKeycode(Display* display, int current = 0) {
    int group = 0;
    XkbStateRec state;
    if (XkbGetState(display, XkbUseCoreKbd, &state) == Success)
        group = state.group;
    XkbDescPtr xkb = XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
    if (!xkb)
        return 0;
    const auto unshiftedIsSection = [&](int keycode) {
        if (keycode < xkb->min_key_code || keycode > xkb->max_key_code)
            return false;
        const int groups = XkbKeyNumGroups(xkb, keycode);
        if (groups == 0 || XkbKeyGroupsWidth(xkb, keycode) == 0)
            return false;
        // A key with fewer groups than the current one wraps around, as the server does by default.
        return XkbKeySymEntry(xkb, keycode, 0, group % groups) == XK_section;
    };
    int found = unshiftedIsSection(current) ? current : 0;
    for (int keycode = xkb->min_key_code; keycode <= xkb->max_key_code && !found; ++keycode)
        if (unshiftedIsSection(keycode))
            found = keycode;
    XkbFreeKeyboard(xkb, 0, True);
    return found;
}

unsigned modifiersOf(unsigned state) {
    unsigned flags = 0;
    if (state & ShiftMask)
        flags |= KeyTapEvent::Shift;
    if (state & ControlMask)
        flags |= KeyTapEvent::Control;
    if (state & Mod1Mask)
        flags |= KeyTapEvent::Option;
    if (state & Mod4Mask)
        flags |= KeyTapEvent::Command;
    return flags;
}

bool isKeyDown(Display* display, int keycode) {
    char keys[32] = {};
    XQueryKeymap(display, keys);
    return keys[keycode / 8] & (1 << (keycode % 8));
}

} // namespace

X11KeyTap::X11KeyTap() = default;

X11KeyTap::~X11KeyTap() {
    notifier_.reset();
    relayNotifier_.reset();
    if (relay_) {
        X11ErrorTrap trap(relay_);
        XCloseDisplay(relay_);
    }
    if (display_) {
        // Closing our connection ends our grabs, so the keyboard is never left frozen or taken.
        X11ErrorTrap trap(display_);
        XCloseDisplay(display_);
    }
}

bool X11KeyTap::refuse(const QString& reason, bool permission) {
    refusal_ = {reason, permission};
    for (Display** display : {&relay_, &display_}) {
        if (*display) {
            X11ErrorTrap trap(*display);
            XCloseDisplay(*display);
            *display = nullptr;
        }
    }
    return false;
}

int X11KeyTap::grabKey(int keycode) {
    X11ErrorTrap trap(display_);
    // Pointer asynchronous, keyboard synchronous: the § press freezes the keyboard for us, so that every key
    // event of the hold can be taken or replayed one at a time.
    XGrabKey(display_, keycode, AnyModifier, root_, False, GrabModeAsync, GrabModeSync);
    return trap.sync();
}

bool X11KeyTap::start(Callback callback) {
    if (display_ || !callback)
        return false;
    // Without the display or its keyboard extension the program may not watch the keyboard at all, which is
    // what the accessibility trust stands for here; the key itself is another matter.
    display_ = XOpenDisplay(nullptr);
    if (!display_)
        return refuse(QStringLiteral("cannot open the X display"), true);
    X11ErrorTrap trap(display_);
    int opcode = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (!XkbQueryExtension(display_, &opcode, &xkbEventBase_, &error, &major, &minor))
        return refuse(QStringLiteral("the X server has no keyboard extension (XKB)"), true);
    root_ = DefaultRootWindow(display_);

    if (const QString trouble = takeKey(findSectionKeycode(display_)); !trouble.isEmpty())
        return refuse(trouble, false);

    // Auto-repeat then comes as further presses with no release in between, so a repeat never looks like
    // the end of the hold.
    Bool detectable = False;
    XkbSetDetectableAutoRepeat(display_, True, &detectable);
    // Without the second connection a replay still works, but leaves a moment in which a § release can
    // slip through to the application.
    relay_ = XOpenDisplay(nullptr);
    if (relay_) {
        X11ErrorTrap relayTrap(relay_);
        Bool relayDetectable = False;
        XkbSetDetectableAutoRepeat(relay_, True, &relayDetectable);
        detectable = detectable && relayDetectable;
        relayTrap.sync();
    }
    if (!detectable)
        SystemLog::write(QStringLiteral("hotkey: the X server cannot report auto-repeat as such"));
    // Follow layout switches and keymap edits; state changes only for the group (the layout in use).
    XkbSelectEvents(display_, XkbUseCoreKbd, XkbNewKeyboardNotifyMask | XkbMapNotifyMask,
                    XkbNewKeyboardNotifyMask | XkbMapNotifyMask);
    XkbSelectEventDetails(display_, XkbUseCoreKbd, XkbStateNotify, XkbGroupStateMask, XkbGroupStateMask);

    int event = 0;
    int xiMajor = 2, xiMinor = 2;
    if (XQueryExtension(display_, "XInputExtension", &opcode, &event, &error) &&
        XIQueryVersion(display_, &xiMajor, &xiMinor) == Success)
        xiOpcode_ = opcode;
    trap.sync();

    callback_ = std::move(callback);
    notifier_ = std::make_unique<QSocketNotifier>(ConnectionNumber(display_), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { drain(); });
    if (relay_) {
        relayNotifier_ = std::make_unique<QSocketNotifier>(ConnectionNumber(relay_), QSocketNotifier::Read);
        QObject::connect(relayNotifier_.get(), &QSocketNotifier::activated, relayNotifier_.get(),
                         [this] { drain(); });
    }
    // Events Xlib already read during the requests above never make the socket readable again.
    QTimer::singleShot(0, notifier_.get(), [this] { drain(); });
    return true;
}

void X11KeyTap::drain() {
    // Handling an event on one connection makes requests on the other, whose answers may bring events into
    // that one's queue without making its socket readable again: serve both until neither has any left.
    bool pending = true;
    while (pending) {
        pending = false;
        for (Display* display : {display_, relay_}) {
            if (!display)
                continue;
            X11ErrorTrap trap(display);
            // XSync also reads events into Xlib's queue, so loop until a sync leaves nothing behind.
            do {
                while (XPending(display)) {
                    pending = true;
                    XEvent event;
                    XNextEvent(display, &event);
                    handleEvent(display, event);
                }
                trap.sync();
            } while (XPending(display));
        }
    }
}

void X11KeyTap::handleEvent(Display* from, XEvent& event) {
    if (event.type == KeyPress || event.type == KeyRelease) {
        handleKey(from, event);
    } else if (from != display_) {
        // The second connection selects nothing: the keymap is followed on ours.
        return;
    } else if (event.type == GenericEvent && event.xcookie.extension == xiOpcode_) {
        if (XGetEventData(display_, &event.xcookie)) {
            const auto* raw = static_cast<const XIRawEvent*>(event.xcookie.data);
            // Only selected while § is held and the keyboard could not be kept: the release goes to the
            // focused application, but the hold still ends here.
            if (event.xcookie.evtype == XI_RawKeyRelease && held_ && !grabbed_ && raw->detail == heldKeycode_)
                endHold(0, raw->time);
            XFreeEventData(display_, &event.xcookie);
        }
    } else if (event.type == MappingNotify) {
        XRefreshKeyboardMapping(&event.xmapping);
        if (event.xmapping.request == MappingKeyboard)
            keymapChanged();
    } else if (event.type == xkbEventBase_) {
        const auto& xkb = reinterpret_cast<const XkbEvent&>(event);
        if (xkb.any.xkb_type == XkbNewKeyboardNotify || xkb.any.xkb_type == XkbMapNotify ||
            (xkb.any.xkb_type == XkbStateNotify && (xkb.state.changed & XkbGroupStateMask)))
            keymapChanged();
    }
}

// Key events come on the connection that holds the keyboard: ours for the press that activates the § grab,
// either one later in the hold.
void X11KeyTap::handleKey(Display* from, const XEvent& event) {
    const XKeyEvent& key = event.xkey;
    const int section = held_ ? heldKeycode_ : keycode_;
    if (section && int(key.keycode) == section) {
        if (event.type == KeyPress) {
            // The first press activated our passive grab; later ones are auto-repeats (or a press after the
            // keyboard slipped away), all taken from the applications.
            if (!held_) {
                held_ = true;
                heldKeycode_ = section;
                followRelease(true);
            }
            grabbed_ = true;
            XAllowEvents(from, SyncKeyboard, CurrentTime);
            report(KeyTapEvent::Type::KeyDown, key.state, key.time);
        } else {
            // The passive grab ends by itself with this release; a grab we took again needs letting go.
            XUngrabKeyboard(from, CurrentTime);
            endHold(key.state, key.time);
        }
        return;
    }
    // Any other key reached us only because we hold the keyboard during the hold: give it back to where it
    // would have gone, then hold the keyboard again to catch the rest of the hold.
    replay(from, key.time);
}

void X11KeyTap::replay(Display* from, unsigned long time) {
    Display* next = from == display_ ? relay_ : display_;
    X11ErrorTrap trap(next ? next : from);
    // The other connection freezes the keyboard first, so that the replay (which ends our grab) lets only
    // the replayed key through: whatever queued behind it waits until that connection holds the keyboard.
    // The pointer is frozen too for that moment, so that a click meanwhile is delayed, not taken. The pointer
    // grab fails while another program holds the pointer (a drag); the replay then goes ahead unguarded, as
    // it would without the second connection.
    const bool guarded = held_ && next &&
                         XGrabPointer(next, root_, False, 0, GrabModeSync, GrabModeSync, None, None,
                                      CurrentTime) == GrabSuccess;
    XAllowEvents(from, ReplayKeyboard, CurrentTime);
    grabbed_ = false;
    if (!held_)
        return;
    if (!guarded) {
        keepHold(from, time);
        return;
    }
    // The keyboard is free for the other connection only once the server has replayed the key.
    XSync(from, False);
    keepHold(next, time);
    // Until now the pointer grab kept the keyboard frozen; from here the keyboard grab (or nobody) does.
    XUngrabPointer(next, CurrentTime);
    trap.sync();
}

void X11KeyTap::keepHold(Display* display, unsigned long time) {
    if (XGrabKeyboard(display, root_, False, GrabModeAsync, GrabModeSync, CurrentTime) != GrabSuccess) {
        // Someone else holds the keyboard now; raw events still tell us when § goes up.
        return;
    }
    // The keyboard is frozen now. If the § release slipped through to the application while the grab was
    // away, the hold is over; nothing else was delivered to us, so letting go loses no key.
    if (!isKeyDown(display, heldKeycode_)) {
        XUngrabKeyboard(display, CurrentTime);
        endHold(0, time);
        return;
    }
    grabbed_ = true;
    XAllowEvents(display, SyncKeyboard, CurrentTime);
}

void X11KeyTap::endHold(unsigned state, unsigned long time) {
    if (!held_)
        return;
    held_ = false;
    grabbed_ = false;
    heldKeycode_ = 0;
    followRelease(false);
    report(KeyTapEvent::Type::KeyUp, state, time);
    if (std::exchange(resolvePending_, false))
        keymapChanged();
}

void X11KeyTap::followRelease(bool on) {
    if (xiOpcode_ < 0)
        return;
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    if (on)
        XISetMask(bits, XI_RawKeyRelease);
    XIEventMask mask{XIAllMasterDevices, on ? int(sizeof bits) : 0, bits};
    XISelectEvents(display_, root_, &mask, 1);
}

QString X11KeyTap::takeKey(int keycode) {
    if (!keycode)
        return QStringLiteral("the keyboard layout has no § key");
    const int error = grabKey(keycode);
    if (error == BadAccess)
        return QStringLiteral("the § key is already taken by another program");
    if (error)
        return QStringLiteral("the § key cannot be grabbed (X error %1)").arg(error);
    keycode_ = keycode;
    return {};
}

void X11KeyTap::keymapChanged() {
    // The held keycode stays ours until its release; look again afterwards.
    if (held_) {
        resolvePending_ = true;
        return;
    }
    const int keycode = findSectionKeycode(display_, keycode_);
    if (keycode == keycode_)
        return;
    if (keycode_) {
        XUngrabKey(display_, keycode_, AnyModifier, root_);
        keycode_ = 0;
    }
    // Told only when it changes: a key that cannot be had is tried again at every keymap event.
    const QString trouble = takeKey(keycode);
    if (trouble != lostBecause_) {
        lostBecause_ = trouble;
        if (onAvailabilityChange)
            onAvailabilityChange(trouble);
    }
}

void X11KeyTap::report(KeyTapEvent::Type type, unsigned state, unsigned long time) {
    if (callback_)
        callback_(KeyTapEvent{type, SectionKeyCode, modifiersOf(state), 0, time});
}
