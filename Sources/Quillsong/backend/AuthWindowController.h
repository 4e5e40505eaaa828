#pragma once

#include <QUrl>
#include <memory>

class AppShell;
class Backend;
class PermissionsModel;
class QQuickView;
class QQuickWindow;

// Owns the sign-in and onboarding window ("Quillsong", 460 × 480, AuthRootView.qml), the program's first-run
// and signed-out screen. The view follows the Backend's account state and the PermissionsModel's grants by
// itself; this class only builds the window once and brings it forward or closes it.
//
//     AuthWindowController auth(appShell, Backend::shared(), PermissionsModel::shared());
//     auth.show();   // at launch, when signed out, when a dictation is refused as signed out
//     auth.close();  // on every § press while dictation is enabled
//
// The window is built at the first show() and kept for the rest of the run: closing it (close() or the close
// button) hides it, and the next show() brings it back where it was, showing the current step. It is centred
// only when built. Main thread only; the parts must outlive the controller.
class AuthWindowController {
public:
    AuthWindowController(AppShell& appShell, Backend& backend, PermissionsModel& permissions);
    ~AuthWindowController();
    AuthWindowController(const AuthWindowController&) = delete;
    AuthWindowController& operator=(const AuthWindowController&) = delete;

    // Builds the window on the first call; at every call sets the regular activation policy, brings the
    // window to the front with the keyboard focus (restoring it when minimised) and activates the
    // application.
    void show();
    // Closes (hides) the window if it was built, and sets the accessory activation policy in every case.
    void close();

    // The window, once show() has built it (for tests); null before.
    QQuickWindow* window() const;

    // The background picture, as an image source for the view: the "Welcome.png" artwork shipped in the
    // program's resources; the application's icon when that cannot be read as an image; empty when neither
    // can (only the pink shows then). The two-argument form lets tests point elsewhere.
    static QUrl loadArtwork();
    static QUrl loadArtwork(const QUrl& artwork, const QUrl& applicationIcon);

private:
    void build();

    AppShell& appShell_;
    Backend& backend_;
    PermissionsModel& permissions_;
    std::unique_ptr<QQuickView> window_;
};
