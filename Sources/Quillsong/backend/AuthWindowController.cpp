#include "Quillsong/backend/AuthWindowController.h"

#include "Platform/AppShell.h"
#include "Platform/SystemLog.h"
#include "Quillsong/backend/Backend.h"
#include "Quillsong/engine/PermissionsModel.h"
#include "Quillsong/interface/QmlViews.h"
#include "Quillsong/interface/WindowController.h"

#include <QEvent>
#include <QImageReader>
#include <QQuickView>

namespace {

// Titled, closable and minimisable, at one fixed size.
const WindowFrame frame{
    .title = QStringLiteral("Quillsong"),
    .size = QSize(460, 480),
    .minimumSize = QSize(460, 480),
    .minimisable = true,
};

// The window is kept for the whole run: the close button only hides it, so the next show() brings back the
// same native window with its view as it was, rather than a new one.
class HideOnClose final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Close) {
            event->ignore();
            static_cast<QWindow*>(watched)->hide();
            return true;
        }
        return false;
    }
};

// A path QImageReader can open for an image source URL ("qrc:/x" is ":/x").
QString readablePath(const QUrl& url) {
    if (url.scheme() == QLatin1String("qrc"))
        return QLatin1Char(':') + url.path();
    if (url.isLocalFile())
        return url.toLocalFile();
    return {};
}

bool isImage(const QUrl& url) {
    const QString path = readablePath(url);
    return !path.isEmpty() && !QImageReader(path).read().isNull();
}

} // namespace

AuthWindowController::AuthWindowController(AppShell& appShell, Backend& backend,
                                           PermissionsModel& permissions)
    : appShell_(appShell), backend_(backend), permissions_(permissions) {}

AuthWindowController::~AuthWindowController() = default;

QQuickWindow* AuthWindowController::window() const {
    return window_.get();
}

QUrl AuthWindowController::loadArtwork() {
    return loadArtwork(QUrl(QStringLiteral("qrc:/quillsong/Welcome.png")), QmlViews::applicationIconUrl());
}

QUrl AuthWindowController::loadArtwork(const QUrl& artwork, const QUrl& applicationIcon) {
    if (isImage(artwork))
        return artwork;
    if (isImage(applicationIcon))
        return applicationIcon;
    return {};
}

void AuthWindowController::build() {
    window_ = QmlViews::createView(QStringLiteral("AuthRootView"),
                                   {{QStringLiteral("backend"), QVariant::fromValue<QObject*>(&backend_)},
                                    {QStringLiteral("perms"), QVariant::fromValue<QObject*>(&permissions_)},
                                    {QStringLiteral("artwork"), loadArtwork()}});
    if (!window_)
        return; // createView has logged QML's errors; show() then only switches the policy
    applyFrame(*window_, frame);
    window_->installEventFilter(new HideOnClose(window_.get()));
    placement_ = new WindowPlacement(*window_, window_.get());
}

void AuthWindowController::show() {
    present(std::nullopt);
}

void AuthWindowController::showAnswering(std::uint64_t inputTime) {
    present(inputTime);
}

void AuthWindowController::present(std::optional<std::uint64_t> inputTime) {
    if (!window_)
        build();
    appShell_.setActivationPolicy(AppShell::ActivationPolicy::Regular);
    if (!window_) {
        appShell_.activate();
        return;
    }
    // Back where it was (centred the first time): a window manager that maps the kept window again may move
    // it by its own reading of the window's gravity, a little further each time. One on screen (or
    // minimised) stays where it is.
    if (!window_->isVisible())
        placement_->restore();
    // Asking for the focus also brings a minimised window back, as ordering it front does.
    window_->show();
    window_->raise();
    if (inputTime) {
        appShell_.activateForInput(*window_, *inputTime);
        return;
    }
    window_->requestActivate();
    // After the window asked for the focus, so activating the application leaves the focus with it.
    appShell_.activate();
}

void AuthWindowController::close() {
    if (window_)
        window_->close();
    appShell_.setActivationPolicy(AppShell::ActivationPolicy::Accessory);
}
