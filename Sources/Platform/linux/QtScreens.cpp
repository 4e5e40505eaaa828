#include "Platform/linux/QtScreens.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {
Screens::Screen describe(const QScreen* screen) {
    return {screen->geometry(), screen->availableGeometry()};
}

Display* x11Display() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->display() : nullptr;
}
} // namespace

QList<Screens::Screen> QtScreens::screens() const {
    QList<Screen> result;
    for (const QScreen* screen : QGuiApplication::screens())
        result.append(describe(screen));
    return result;
}

std::optional<Screens::Screen> QtScreens::primary() const {
    // Qt keeps a placeholder screen when every output is gone; it has no real area.
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen || screen->geometry().isEmpty())
        return std::nullopt;
    return describe(screen);
}

QPoint QtScreens::mouseLocation() const {
    return QCursor::pos();
}

bool QtScreens::compositing() const {
    Display* display = x11Display();
    if (!display)
        return false;
    // A compositing manager announces itself by owning this selection (EWMH).
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(DefaultScreen(display));
    const Atom selection = XInternAtom(display, name.constData(), False);
    return XGetSelectionOwner(display, selection) != None;
}

void QtScreens::showOnAllWorkspaces(QWindow& window) {
    Display* display = x11Display();
    if (!display)
        return;
    // EWMH: desktop number 0xFFFFFFFF means every desktop; the window manager reads it when the window maps.
    const unsigned long all = 0xFFFFFFFFul;
    const Atom desktop = XInternAtom(display, "_NET_WM_DESKTOP", False);
    XChangeProperty(display, static_cast<Window>(window.winId()), desktop, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&all), 1);
    XFlush(display);
}
