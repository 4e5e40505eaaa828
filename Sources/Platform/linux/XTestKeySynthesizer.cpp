#include "Platform/linux/XTestKeySynthesizer.h"

#include "Platform/SystemLog.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <algorithm>
#include <strings.h>

// Brings in Xlib, whose macros (Bool, Status, ...) break Qt headers included after it.
#include "Platform/linux/X11ErrorTrap.h"

namespace {

bool hasProperty(Display* display, Window window, Atom property) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(display, window, property, 0, 0, False, AnyPropertyType, &type,
                                          &format, &items, &after, &data);
    if (data)
        XFree(data);
    return status == Success && type != None;
}

// The first window below window, breadth first and at most depth levels down, that carries property.
Window findBelow(Display* display, Window window, Atom property, int depth) {
    std::vector<Window> level{window};
    for (int d = 0; d < depth && !level.empty(); ++d) {
        std::vector<Window> next;
        for (Window parent : level) {
            Window root = None, up = None;
            Window* children = nullptr;
            unsigned count = 0;
            if (!XQueryTree(display, parent, &root, &up, &children, &count))
                continue;
            next.insert(next.end(), children, children + count);
            if (children)
                XFree(children);
        }
        for (Window child : next) {
            if (hasProperty(display, child, property))
                return child;
        }
        level = std::move(next);
    }
    return None;
}

// The application window that has the keyboard focus: the toplevel the window manager manages (it carries
// WM_STATE), whichever of its children the focus sits on, or the client inside the frame when the manager
// focuses its frame. Without a window manager, the focus window's topmost ancestor below the root. None when
// no window has the focus.
Window focusedClient(Display* display) {
    X11ErrorTrap trap(display);
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    if (focus == None || focus == PointerRoot)
        return None;
    const Atom wmState = XInternAtom(display, "WM_STATE", False);
    Window window = focus;
    for (;;) {
        if (hasProperty(display, window, wmState))
            return window;
        Window root = None, parent = None;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, window, &root, &parent, &children, &count))
            return None; // gone meanwhile
        if (children)
            XFree(children);
        if (window == root)
            return None;
        if (parent == root || parent == None)
            break;
        window = parent;
    }
    const Window below = findBelow(display, window, wmState, 3);
    return below != None ? below : window;
}

// Terminal emulators that paste the clipboard with Ctrl+Shift+V, known by the name or the class of their
// WM_CLASS (compared without case). In them Ctrl+V is the shell's "insert the next key literally", which
// pastes nothing and eats the user's next keystroke.
bool pastesWithShift(Display* display, Window client) {
    if (client == None)
        return false;
    static const char* const terminals[] = {
        "gnome-terminal",
        "gnome-terminal-server",
        "konsole",
        "xfce4-terminal",
        "tilix",
        "terminator",
        "kitty",
        "alacritty",
        "org.wezfurlong.wezterm",
    };
    X11ErrorTrap trap(display);
    XClassHint hint{nullptr, nullptr};
    if (!XGetClassHint(display, client, &hint))
        return false;
    bool found = false;
    for (const char* name : {hint.res_name, hint.res_class}) {
        for (const char* terminal : terminals) {
            if (name && strcasecmp(name, terminal) == 0)
                found = true;
        }
    }
    if (hint.res_name)
        XFree(hint.res_name);
    if (hint.res_class)
        XFree(hint.res_class);
    return found;
}

// The keysym that types code point cp: Latin-1 keysyms are the code point itself, every other character has
// the Unicode keysym range. Line breaks and tabs are keys of their own; other control characters type
// nothing.
unsigned long keysymFor(char32_t cp) {
    if (cp == U'\n' || cp == U'\r')
        return XK_Return;
    if (cp == U'\t')
        return XK_Tab;
    if (cp < 0x20 || (cp >= 0x7f && cp < 0xa0))
        return NoSymbol;
    if (cp < 0x100)
        return cp;
    return 0x01000000UL + cp;
}

} // namespace

XTestKeySynthesizer::XTestKeySynthesizer(Scheduler& scheduler) : scheduler_(scheduler) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        SystemLog::write(QStringLiteral("keystrokes unavailable: cannot open the X display"));
        return;
    }
    int event, error, major, minor;
    if (!XTestQueryExtension(display, &event, &error, &major, &minor)) {
        SystemLog::write(QStringLiteral("keystrokes unavailable: the X server has no XTEST extension"));
        XCloseDisplay(display);
        return;
    }
    display_ = display;
}

XTestKeySynthesizer::~XTestKeySynthesizer() {
    scheduler_.cancel(pauseTimer_);
    scheduler_.cancel(restoreTimer_);
    if (!display_)
        return;
    // Never leave one of our keysyms in the user's keyboard map.
    restoreSpareKeycodes();
    XCloseDisplay(display_);
}

void XTestKeySynthesizer::pasteChord(std::function<void(quint64 window)> posted) {
    Action chord{Action::Kind::Chord, {}};
    chord.posted = std::move(posted);
    enqueue(std::move(chord));
}

void XTestKeySynthesizer::deleteBackward() {
    enqueue({Action::Kind::Backspace, {}});
}

void XTestKeySynthesizer::typeText(const QString& text) {
    Action action{Action::Kind::Text, {}};
    QString normalized = text;
    normalized.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    for (char32_t cp : normalized.toUcs4()) {
        const unsigned long keysym = keysymFor(cp);
        if (keysym != NoSymbol)
            action.keysyms.push_back(keysym);
    }
    if (!action.keysyms.empty())
        enqueue(std::move(action));
}

quint64 XTestKeySynthesizer::focusedWindow() {
    return display_ ? focusedClient(display_) : 0;
}

void XTestKeySynthesizer::enqueue(Action action) {
    if (!display_)
        return;
    queue_.push_back(std::move(action));
    if (!pausing_)
        run();
}

// Posts queued keystrokes in order until the queue is empty or typing has to pause for the receivers.
void XTestKeySynthesizer::run() {
    Display* display = display_;
    drainEvents();
    while (!queue_.empty()) {
        Action& action = queue_.front();
        if (action.kind == Action::Kind::Text) {
            if (!typeSome(action)) {
                pausing_ = true;
                pauseTimer_ = scheduler_.after(settleTime, [this] {
                    pauseTimer_ = Scheduler::NoTimer;
                    pausing_ = false;
                    usedSincePause_.clear();
                    run();
                });
                return;
            }
        } else if (action.kind == Action::Kind::Chord) {
            KeyCode control = XKeysymToKeycode(display, XK_Control_L);
            if (!control)
                control = XKeysymToKeycode(display, XK_Control_R);
            const KeyCode v = XKeysymToKeycode(display, XK_v);
            if (control && v) {
                const Window client = focusedClient(display);
                tapWithoutModifiers({{control, false}, {v, pastesWithShift(display, client)}}, true);
                // Posted, not called: the caller may post keystrokes of its own, and this loop is running.
                if (action.posted)
                    scheduler_.post([posted = std::move(action.posted), client] { posted(client); });
            } else {
                SystemLog::write(
                    QStringLiteral("paste keystroke skipped: the keyboard map has no Control or V key"));
            }
        } else {
            const KeyCode backspace = XKeysymToKeycode(display, XK_BackSpace);
            if (backspace)
                tapWithoutModifiers({{backspace, false}}, false);
            else
                SystemLog::write(QStringLiteral("backspace skipped: the keyboard map has no BackSpace key"));
        }
        queue_.pop_front();
    }
    XSync(display, False);
    scheduleRestore();
}

// Types the action's characters from where it stopped, as far as the spare keycodes free for now allow.
// Characters the current layout has on a key's first or shifted level are typed on that key, the way the user
// would; only the others need a spare keycode, which keeps the keyboard-map changes (every X client reloads
// its map on each) to the unusual characters. Returns true when the whole text is out.
bool XTestKeySynthesizer::typeSome(Action& action) {
    const std::map<unsigned long, Stroke> direct = layoutKeys();
    std::vector<unsigned> spare;
    bool spareListed = false;
    std::vector<Stroke> strokes;
    while (action.next < action.keysyms.size()) {
        const unsigned long keysym = action.keysyms[action.next];
        if (const auto it = direct.find(keysym); it != direct.end()) {
            strokes.push_back(it->second);
            ++action.next;
            continue;
        }
        unsigned keycode = 0;
        for (const auto& [code, sym] : mapped_) {
            if (sym == keysym)
                keycode = code;
        }
        if (!keycode) {
            if (!spareListed) {
                spare = spareKeycodes();
                spareListed = true;
                if (spare.empty()) {
                    SystemLog::write(
                        QStringLiteral("character skipped: the keyboard map has no spare keycode"));
                    ++action.next;
                    continue;
                }
            }
            // A keycode not pressed since the last pause; one that carries nothing of ours first.
            auto free = [&](unsigned code) { return !usedSincePause_.count(code); };
            auto it = std::find_if(spare.begin(), spare.end(),
                                   [&](unsigned code) { return free(code) && !mapped_.count(code); });
            if (it == spare.end())
                it = std::find_if(spare.begin(), spare.end(), free);
            if (it == spare.end())
                break;
            keycode = *it;
            mapKeycode(keycode, keysym);
        }
        usedSincePause_.insert(keycode);
        strokes.push_back({keycode, false});
        lastSpareUse_ = scheduler_.now();
        ++action.next;
    }
    if (!strokes.empty())
        tapWithoutModifiers(strokes, false);
    return action.next >= action.keysyms.size();
}

// keysym → the key (and Shift or not) that types it in the current layout group, from the first two levels.
// Keys that carry § anywhere are left out (the key tap holds the § key, and typing on it would be taken for
// the user's own press), and so is everything while Caps Lock is on, which would flip the case of letters.
std::map<unsigned long, XTestKeySynthesizer::Stroke> XTestKeySynthesizer::layoutKeys() {
    std::map<unsigned long, Stroke> keys;
    XkbStateRec state;
    if (XkbGetState(display_, XkbUseCoreKbd, &state) != Success || (state.locked_mods & LockMask))
        return keys;
    int minCode = 0, maxCode = 0, perCode = 0;
    XDisplayKeycodes(display_, &minCode, &maxCode);
    KeySym* map = XGetKeyboardMapping(display_, minCode, maxCode - minCode + 1, &perCode);
    if (!map)
        return keys;
    for (int level = 0; level < 2; ++level) {
        for (int code = minCode; code <= maxCode; ++code) {
            const KeySym* syms = map + (code - minCode) * perCode;
            if (mapped_.count(code) || std::find(syms, syms + perCode, KeySym(XK_section)) != syms + perCode)
                continue;
            const KeySym keysym = XkbKeycodeToKeysym(display_, code, state.group, level);
            if (keysym != NoSymbol)
                keys.emplace(keysym, Stroke{unsigned(code), level == 1});
        }
    }
    XFree(map);
    return keys;
}

// Presses and releases each stroke in turn, Shift around those that need it; with holdFirst, the first key is
// held around the others (a chord). Modifier keys held by the user are released first and pressed again
// afterwards.
void XTestKeySynthesizer::tapWithoutModifiers(const std::vector<Stroke>& strokes, bool holdFirst) {
    Display* display = display_;
    char down[32];
    XQueryKeymap(display, down);
    std::vector<KeyCode> held;
    if (XModifierKeymap* modifiers = XGetModifierMapping(display)) {
        for (int mod = 0; mod < 8; ++mod) {
            if (mod == LockMapIndex)
                continue; // Caps Lock and friends toggle on press: leave them alone
            for (int i = 0; i < modifiers->max_keypermod; ++i) {
                const KeyCode code = modifiers->modifiermap[mod * modifiers->max_keypermod + i];
                if (!code || !(down[code / 8] & (1 << (code % 8))))
                    continue;
                if (XkbKeycodeToKeysym(display, code, 0, 0) == XK_Num_Lock)
                    continue;
                if (std::find(held.begin(), held.end(), code) == held.end())
                    held.push_back(code);
            }
        }
        XFreeModifiermap(modifiers);
    }
    for (KeyCode code : held)
        XTestFakeKeyEvent(display, code, False, CurrentTime);

    const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
    auto tap = [&](const Stroke& stroke) {
        const bool withShift = stroke.shift && shift;
        if (withShift)
            XTestFakeKeyEvent(display, shift, True, CurrentTime);
        XTestFakeKeyEvent(display, stroke.keycode, True, CurrentTime);
        XTestFakeKeyEvent(display, stroke.keycode, False, CurrentTime);
        if (withShift)
            XTestFakeKeyEvent(display, shift, False, CurrentTime);
    };
    if (holdFirst && strokes.size() >= 2) {
        XTestFakeKeyEvent(display, strokes.front().keycode, True, CurrentTime);
        for (size_t i = 1; i < strokes.size(); ++i)
            tap(strokes[i]);
        XTestFakeKeyEvent(display, strokes.front().keycode, False, CurrentTime);
    } else {
        for (const Stroke& stroke : strokes)
            tap(stroke);
    }

    for (KeyCode code : held)
        XTestFakeKeyEvent(display, code, True, CurrentTime);
    XSync(display, False);
}

// Keycodes without any symbol in the current map, plus those that carry one of ours. (The § key is never
// among them: it carries §.)
std::vector<unsigned> XTestKeySynthesizer::spareKeycodes() {
    int minCode = 0, maxCode = 0, perCode = 0;
    XDisplayKeycodes(display_, &minCode, &maxCode);
    KeySym* map = XGetKeyboardMapping(display_, minCode, maxCode - minCode + 1, &perCode);
    std::vector<unsigned> spare;
    for (int code = maxCode; code >= minCode && map; --code) {
        const KeySym* syms = map + (code - minCode) * perCode;
        const bool empty = std::all_of(syms, syms + perCode, [](KeySym s) { return s == NoSymbol; });
        if (empty || mapped_.count(code))
            spare.push_back(code);
    }
    if (map)
        XFree(map);
    return spare;
}

void XTestKeySynthesizer::mapKeycode(unsigned keycode, unsigned long keysym) {
    KeySym syms[2] = {keysym, keysym};
    XChangeKeyboardMapping(display_, keycode, 2, syms, 1);
    if (keysym == NoSymbol)
        mapped_.erase(keycode);
    else
        mapped_[keycode] = keysym;
}

// Gives the spare keycodes their empty map back once the receivers have long handled the last character.
void XTestKeySynthesizer::scheduleRestore() {
    if (mapped_.empty() || restoreTimer_ != Scheduler::NoTimer)
        return;
    const Scheduler::Duration waited = scheduler_.now() - lastSpareUse_;
    const Scheduler::Duration wait = waited >= restoreDelay ? Scheduler::Duration(0) : restoreDelay - waited;
    restoreTimer_ = scheduler_.after(wait, [this] {
        restoreTimer_ = Scheduler::NoTimer;
        if (!queue_.empty() || pausing_)
            return; // the typing under way schedules the restore again when it ends
        if (scheduler_.now() - lastSpareUse_ < restoreDelay) {
            scheduleRestore();
            return;
        }
        restoreSpareKeycodes();
    });
}

void XTestKeySynthesizer::restoreSpareKeycodes() {
    if (mapped_.empty())
        return;
    const std::map<unsigned, unsigned long> ours = mapped_;
    for (const auto& [code, sym] : ours)
        mapKeycode(code, NoSymbol);
    usedSincePause_.clear();
    XSync(display_, False);
    drainEvents();
}

// This connection gets every MappingNotify of the display (ours too); Xlib's cached keyboard map follows
// them.
void XTestKeySynthesizer::drainEvents() {
    while (XPending(display_)) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == MappingNotify)
            XRefreshKeyboardMapping(&event.xmapping);
    }
}
