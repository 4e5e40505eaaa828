#pragma once

#include <QUrl>
#include <cstdint>
#include <memory>
#include <optional>

class AppShell;
class Backend;
class PermissionsModel;
class QQuickView;
class QQuickWindow;
class WindowPlacement;

// Owns the sign-in and onboarding window ("Quillsong", 460 × 480, AuthRootView.qml), the program's first-run
// and signed-out screen. The view follows the Backend's account state and the PermissionsModel's grants by
// itself; this class only builds the window once and brings it forward or closes it.
//
//     AuthWindowController auth(appShell, Backend::shared(), PermissionsModel::shared());
//     auth.show();                    // at launch, when signed out
//     auth.showAnswering(pressTime);  // when a § press is refused as signed out
//     auth.close();                   // on every § press while dictation is enabled
//
// The window is built at the first show() and kept for the rest of the run: closing it (close() or the close
// button) hides it, and the next show() brings it back showing the current step where it was: centred on its
// screen the first time, then wherever it last was on screen, the user's move included. A show() while it is
// on screen leaves it where it is. Main thread only; the parts must outlive the controller.
class AuthWindowController {
public:
    AuthWindowController(AppShell& appShell, Backend& backend, PermissionsModel& permissions);
    ~AuthWindowController();
    AuthWindowController(const AuthWindowController&) = delete;
    AuthWindowController& operator=(const AuthWindowController&) = delete;

    // Builds the window on the first call; at every call sets the regular activation policy, puts the window
    // back where it was when it was not on screen, brings it to the front with the keyboard focus (restoring
    // it when minimised) and activates the application.
    void show();
    // The same, as the answer to the user's own input at inputTime (the § press, KeyTapEvent::time): the
    // window manager lets it come forward also over a full-screen window that has the focus.
    void showAnswering(std::uint64_t inputTime);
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
    void present(std::optional<std::uint64_t> inputTime);

    AppShell& appShell_;
    Backend& backend_;
    PermissionsModel& permissions_;
    std::unique_ptr<QQuickView> window_;
    WindowPlacement* placement_ = nullptr; // the window's, made with it
};
