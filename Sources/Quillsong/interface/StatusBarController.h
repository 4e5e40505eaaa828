#pragma once

#include "Quillsong/backend/Backend.h"
#include "Quillsong/engine/Permissions.h"

#include <QColor>
#include <QObject>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <memory>
#include <optional>

class AppShell;
class TrayAppearance;
class QAction;
class QMenu;
class QSystemTrayIcon;

// What the dictation is doing, as the tray icon shows it.
enum class AppState { idle, recording, transcribing };

// The program's only permanent piece of interface: the § in the system tray, coloured by the state, and its
// menu. It decides nothing: the application delegate hands it the callbacks that carry out the commands and
// writes the observed fields; every write redraws the icon and updates the menu. Main thread only.
//
// The idle § takes the colour the tray asks for; where the tray says nothing, every § gets a dark outline, so
// that the light idle glyph and the coloured ones read on light and dark panels alike.
//
// Without a system tray on the desktop it keeps working (state, menu, callbacks) and logs one line; the icon
// stays "visible" so that it shows up as soon as a tray starts. Meanwhile the menu can be opened at the
// pointer.
class StatusBarController : public QObject {
    Q_OBJECT
public:
    using Callback = std::function<void()>;

    // Builds the icon and the menu and shows the icon; "Quit Quillsong" ends the program through shell. tray,
    // when given, tells the tray's colours and must outlive the controller.
    explicit StatusBarController(AppShell& shell, TrayAppearance* tray = nullptr, QObject* parent = nullptr);
    ~StatusBarController() override;
    StatusBarController(const StatusBarController&) = delete;
    StatusBarController& operator=(const StatusBarController&) = delete;

    // Run by the menu's commands; an empty one does nothing.
    Callback onGrantAccessibility;
    Callback onGrantMicrophone;
    Callback onOpenPreferences;
    Callback onOpenStatistics;
    Callback onOpenRecent;
    Callback onToggleEnabled;
    Callback onBuyCoins;
    Callback onSignOut;
    // Asked for the microphone item's title while the microphone is needed.
    std::function<MicrophonePermission()> microphoneStatusProvider;

    // The observed fields: each assignment redraws, also when the value is unchanged.
    AppState state() const { return state_; }
    void setState(AppState state);
    bool needsAccessibility() const { return needsAccessibility_; }
    void setNeedsAccessibility(bool needs);
    bool needsMicrophone() const { return needsMicrophone_; }
    void setNeedsMicrophone(bool needs);
    // Why the § key cannot be used where no permission would help ("the keyboard layout has no § key"), told
    // as it is in place of a permission's title; empty when nothing of the kind stands in the way.
    const QString& hotkeyUnavailable() const { return hotkeyUnavailable_; }
    void setHotkeyUnavailable(const QString& reason);
    // Both of the key's fields at once, with one redraw: the key tap's start is retried every 1.5 s.
    void setHotkeyStatus(bool needsAccessibility, const QString& unavailable);
    bool isEnabled() const { return isEnabled_; }
    void setEnabled(bool enabled);

    // The credits line: the balance in whole credits, or none while it is unknown.
    void setCredits(std::optional<qint64> coins);
    // The statistics lines, shown once there is at least one dictation.
    void setStats(const std::optional<Backend::StatsDTO>& stats);

    // Whether the desktop has a system tray to show the icon in.
    bool isInTray() const;
    // Opens the menu at the mouse pointer, for a desktop where the icon has no tray to be clicked in.
    void popUpMenuAtPointer();

    QMenu* menu() const { return menu_.get(); }
    QSystemTrayIcon* trayIcon() const { return statusItem_.get(); }
    // The colour the § was last filled with (a disabled one is translucent).
    QColor iconColor() const { return iconColor_; }
    // Whether it was drawn with the dark outline it gets where the tray does not tell its colours.
    bool iconOutlined() const { return iconOutlined_; }

public slots:
    void grantAccessibilityClicked();
    void grantMicrophoneClicked();
    void openPreferencesClicked();
    void openStatisticsClicked();
    void openRecentClicked();
    void toggleEnabledClicked();
    void signOutClicked();
    void buyCoinsClicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    bool needsAttention() const;
    void redrawIcon();
    void popUpMenu();

    AppShell& shell_;
    TrayAppearance* tray_;
    // Declared before the icon so that the icon, which points at it, goes first.
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> statusItem_;
    // Owned by the menu.
    QAction* multiplierMenuItem = nullptr;
    QAction* wordsCapturedMenuItem = nullptr;
    QAction* promptsMenuItem = nullptr;
    QAction* timeSavedMenuItem = nullptr;
    QAction* statsSeparator = nullptr;
    QAction* stateMenuItem = nullptr;
    QAction* creditsMenuItem = nullptr;
    QAction* buyCoinsMenuItem = nullptr;
    QAction* recentMenuItem = nullptr;
    QAction* hintMenuItem = nullptr;
    QAction* accessibilityMenuItem = nullptr;
    QAction* microphoneMenuItem = nullptr;
    QAction* enabledMenuItem = nullptr;
    QAction* preferencesMenuItem = nullptr;
    QAction* statisticsMenuItem = nullptr;
    QAction* signOutMenuItem = nullptr;

    AppState state_ = AppState::idle;
    bool needsAccessibility_ = false;
    bool needsMicrophone_ = false;
    QString hotkeyUnavailable_;
    bool isEnabled_ = true;
    QColor iconColor_;
    bool iconOutlined_ = false;
};
