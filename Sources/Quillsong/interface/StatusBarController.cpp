#include "Quillsong/interface/StatusBarController.h"

#include "Platform/AppShell.h"
#include "Platform/SystemLog.h"
#include "Platform/TrayAppearance.h"
#include "Quillsong/interface/Effectiveness.h"

#include <QAction>
#include <QCursor>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QIconEngine>
#include <QKeyEvent>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QSystemTrayIcon>

namespace {

const QColor SystemRed(0xFF, 0x3B, 0x30);
const QColor SystemOrange(0xFF, 0x95, 0x00);
const QColor SystemYellow(0xFF, 0xCC, 0x00);
// The idle § where the tray does not tell its colours: light, inside a dark outline. On a dark panel the
// fill carries the shape, on a light one the outline does.
const QColor UntoldIdleFill(0xFF, 0xFF, 0xFF);
const QColor UntoldOutline(0x1C, 0x1C, 0x1E);
// Disabled is the idle look, faded as a tertiary label is.
constexpr float TertiaryOpacity = 0.26f;

// How one § is drawn.
struct GlyphLook {
    QColor fill;    // opaque
    QColor outline; // invalid: none
    float opacity = 1.0f;
};

// The bold § drawn at whatever size the tray asks for, so it stays sharp in any panel height.
class SectionGlyphEngine final : public QIconEngine {
public:
    explicit SectionGlyphEngine(GlyphLook look) : look_(look) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override {
        if (rect.isEmpty())
            return;
        QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
        font.setBold(true);
        // A 16-point glyph in a 22-point bar: the same share of whatever height the tray gives us.
        const int pixelSize = qMax(1, rect.height() * 16 / 22);
        font.setPixelSize(pixelSize);
        QPainterPath glyph;
        glyph.addText(0, 0, font, QStringLiteral("§"));
        // Centred on its ink, which keeps the outline inside the square the tray gives us.
        glyph.translate(QRectF(rect).center() - glyph.boundingRect().center());

        // Drawn whole into a layer, then faded as one, so a translucent fill never shows the outline through.
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        QImage layer((QSizeF(rect.size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
        layer.setDevicePixelRatio(ratio);
        layer.fill(Qt::transparent);
        {
            QPainter layerPainter(&layer);
            layerPainter.setRenderHint(QPainter::Antialiasing);
            layerPainter.translate(-rect.topLeft());
            if (look_.outline.isValid()) {
                // Stroked on the glyph's edge, then the fill covers the inner half: the outline lies outside.
                const qreal width = qMax(1.0, pixelSize / 12.0);
                layerPainter.strokePath(
                    glyph, QPen(look_.outline, 2 * width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            }
            layerPainter.fillPath(glyph, look_.fill);
        }
        painter->save();
        painter->setOpacity(painter->opacity() * look_.opacity);
        painter->drawImage(rect.topLeft(), layer);
        painter->restore();
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        QPixmap pixmap(size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return pixmap;
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }
    // Trays that take a list of images (StatusNotifierItem) get the usual panel sizes.
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
        return {QSize(16, 16), QSize(22, 22), QSize(24, 24), QSize(32, 32), QSize(48, 48)};
    }
    QIconEngine* clone() const override { return new SectionGlyphEngine(look_); }
    QString key() const override { return QStringLiteral("QuillsongSectionGlyph"); }

private:
    GlyphLook look_;
};

QString stateWord(AppState state) {
    switch (state) {
    case AppState::idle:
        return QStringLiteral("Idle");
    case AppState::recording:
        return QStringLiteral("Recording…");
    case AppState::transcribing:
        return QStringLiteral("Transcribing…");
    }
    return {};
}

QAction* makeItem(QMenu* menu, const char* name, const QString& title, bool enabled, bool visible = true) {
    auto* action = new QAction(title, menu);
    action->setObjectName(QLatin1String(name));
    action->setEnabled(enabled);
    action->setVisible(visible);
    return action;
}

void run(const StatusBarController::Callback& callback) {
    if (callback)
        callback();
}

} // namespace

StatusBarController::StatusBarController(AppShell& shell, TrayAppearance* tray, QObject* parent)
    : QObject(parent), shell_(shell), tray_(tray), menu_(std::make_unique<QMenu>()),
      statusItem_(std::make_unique<QSystemTrayIcon>()) {
    QMenu* menu = menu_.get();
    multiplierMenuItem = makeItem(menu, "multiplierMenuItem", QString(), false, false);
    wordsCapturedMenuItem = makeItem(menu, "wordsCapturedMenuItem", QString(), false, false);
    promptsMenuItem = makeItem(menu, "promptsMenuItem", QString(), false, false);
    timeSavedMenuItem = makeItem(menu, "timeSavedMenuItem", QString(), false, false);
    statsSeparator = makeItem(menu, "statsSeparator", QString(), true, false);
    statsSeparator->setSeparator(true);
    stateMenuItem = makeItem(menu, "stateMenuItem", QStringLiteral("Quillsong — Idle"), false);
    creditsMenuItem = makeItem(menu, "creditsMenuItem", QStringLiteral("● — credits"), false);
    buyCoinsMenuItem = makeItem(menu, "buyCoinsMenuItem", QStringLiteral("Buy Credits…"), true);
    recentMenuItem = makeItem(menu, "recentMenuItem", QStringLiteral("Recent…"), true);
    hintMenuItem = makeItem(menu, "hintMenuItem", QStringLiteral("Hold § to dictate"), false);
    accessibilityMenuItem = makeItem(menu, "accessibilityMenuItem",
                                     QStringLiteral("Grant Accessibility Permission…"), true, false);
    microphoneMenuItem =
        makeItem(menu, "microphoneMenuItem", QStringLiteral("Grant Microphone Permission…"), true, false);
    enabledMenuItem = makeItem(menu, "enabledMenuItem", QStringLiteral("Disable Quillsong"), true);
    preferencesMenuItem = makeItem(menu, "preferencesMenuItem", QStringLiteral("Preferences…"), true);
    preferencesMenuItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    // A tray menu counts as a context menu, where some desktops hide shortcuts by default.
    preferencesMenuItem->setShortcutVisibleInContextMenu(true);
    statisticsMenuItem = makeItem(menu, "statisticsMenuItem", QStringLiteral("Statistics…"), true);
    signOutMenuItem = makeItem(menu, "signOutMenuItem", QStringLiteral("Sign Out"), true);

    menu->addAction(multiplierMenuItem);
    menu->addAction(wordsCapturedMenuItem);
    menu->addAction(promptsMenuItem);
    menu->addAction(timeSavedMenuItem);
    menu->addAction(statsSeparator);
    menu->addAction(creditsMenuItem);
    menu->addAction(buyCoinsMenuItem);
    menu->addSeparator();
    menu->addAction(stateMenuItem);
    menu->addAction(recentMenuItem);
    menu->addAction(hintMenuItem);
    menu->addAction(statisticsMenuItem);
    menu->addAction(preferencesMenuItem);
    menu->addAction(enabledMenuItem);
    menu->addSeparator();
    menu->addAction(accessibilityMenuItem);
    menu->addAction(microphoneMenuItem);
    menu->addSeparator();
    menu->addAction(signOutMenuItem);
    menu->addSeparator();
    QAction* quit = menu->addAction(QStringLiteral("Quit Quillsong"));
    quit->setObjectName(QStringLiteral("quitMenuItem"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setShortcutVisibleInContextMenu(true);
    connect(quit, &QAction::triggered, this, [this] { shell_.terminate(); });

    connect(buyCoinsMenuItem, &QAction::triggered, this, &StatusBarController::buyCoinsClicked);
    connect(recentMenuItem, &QAction::triggered, this, &StatusBarController::openRecentClicked);
    connect(statisticsMenuItem, &QAction::triggered, this, &StatusBarController::openStatisticsClicked);
    connect(preferencesMenuItem, &QAction::triggered, this, &StatusBarController::openPreferencesClicked);
    connect(enabledMenuItem, &QAction::triggered, this, &StatusBarController::toggleEnabledClicked);
    connect(accessibilityMenuItem, &QAction::triggered, this,
            &StatusBarController::grantAccessibilityClicked);
    connect(microphoneMenuItem, &QAction::triggered, this, &StatusBarController::grantMicrophoneClicked);
    connect(signOutMenuItem, &QAction::triggered, this, &StatusBarController::signOutClicked);

    menu->installEventFilter(this);
    statusItem_->setContextMenu(menu);
    // A menu-bar item opens its menu on a plain click too, not only on the context click.
    connect(statusItem_.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger && !menu_->isVisible())
                    popUpMenu();
            });

    if (tray_)
        tray_->setOnChange([this] { redrawIcon(); });
    refresh();
    // Kept visible even without a tray: the icon docks by itself once a tray starts.
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        SystemLog::write(QStringLiteral(
            "No system tray on this desktop; the Quillsong icon will appear when a tray starts"));
    statusItem_->show();
}

StatusBarController::~StatusBarController() {
    if (tray_)
        tray_->setOnChange(nullptr);
}

bool StatusBarController::isInTray() const {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void StatusBarController::popUpMenuAtPointer() {
    menu_->popup(QCursor::pos());
}

void StatusBarController::popUpMenu() {
    const QRect icon = statusItem_->geometry();
    QScreen* screen = icon.isValid() ? QGuiApplication::screenAt(icon.center()) : nullptr;
    if (!screen) {
        menu_->popup(QCursor::pos());
        return;
    }
    // Open beside the icon, away from the screen edge the tray sits on, so the menu never covers the icon.
    const bool trayAtTop = icon.center().y() < screen->geometry().center().y();
    menu_->popup(
        QPoint(icon.left(), trayAtTop ? icon.bottom() + 1 : icon.top() - menu_->sizeHint().height()));
}

bool StatusBarController::eventFilter(QObject* watched, QEvent* event) {
    // Qt fires an action's shortcut only when its menu belongs to a visible window, which a tray menu never
    // does; so the key equivalents the menu shows are matched here, while it is open and has the keyboard.
    if (watched == menu_.get() && event->type() == QEvent::KeyPress) {
        const QKeySequence pressed(static_cast<QKeyEvent*>(event)->keyCombination());
        for (QAction* action : menu_->actions()) {
            if (action->isVisible() && action->isEnabled() && !action->shortcut().isEmpty() &&
                action->shortcut().matches(pressed) == QKeySequence::ExactMatch) {
                // The menu closes first, as a click on the item closes it.
                menu_->hide();
                action->trigger();
                return true;
            }
        }
    }
    return QObject::eventFilter(watched, event);
}

void StatusBarController::setState(AppState state) {
    state_ = state;
    refresh();
}

void StatusBarController::setNeedsAccessibility(bool needs) {
    needsAccessibility_ = needs;
    refresh();
}

void StatusBarController::setNeedsMicrophone(bool needs) {
    needsMicrophone_ = needs;
    refresh();
}

void StatusBarController::setHotkeyUnavailable(const QString& reason) {
    hotkeyUnavailable_ = reason;
    refresh();
}

void StatusBarController::setHotkeyStatus(bool needsAccessibility, const QString& unavailable) {
    needsAccessibility_ = needsAccessibility;
    hotkeyUnavailable_ = unavailable;
    refresh();
}

void StatusBarController::setEnabled(bool enabled) {
    isEnabled_ = enabled;
    refresh();
}

void StatusBarController::redrawIcon() {
    const std::optional<QColor> told = tray_ ? tray_->foreground() : std::nullopt;
    const bool attention = needsAttention();
    GlyphLook look;
    if (attention)
        look.fill = SystemYellow;
    else if (isEnabled_ && state_ == AppState::recording)
        look.fill = SystemRed;
    else if (isEnabled_ && state_ == AppState::transcribing)
        look.fill = SystemOrange;
    else
        look.fill = told ? *told : UntoldIdleFill;
    look.fill.setAlpha(255);
    if (!told)
        look.outline = UntoldOutline;
    if (!isEnabled_ && !attention)
        look.opacity = TertiaryOpacity;

    iconColor_ = look.fill;
    iconColor_.setAlphaF(look.opacity);
    iconOutlined_ = look.outline.isValid();
    statusItem_->setIcon(QIcon(new SectionGlyphEngine(look)));
}

bool StatusBarController::needsAttention() const {
    return needsAccessibility_ || needsMicrophone_ || !hotkeyUnavailable_.isEmpty();
}

void StatusBarController::refresh() {
    const bool attention = needsAttention();
    redrawIcon();

    // The key's own trouble reads the same in both places, as a sentence after the name.
    const QString unavailable = hotkeyUnavailable_.isEmpty()
                                    ? QString()
                                    : QStringLiteral("Quillsong — ") + hotkeyUnavailable_.front().toUpper() +
                                          hotkeyUnavailable_.mid(1);
    if (needsAccessibility_)
        statusItem_->setToolTip(QStringLiteral("Quillsong — Needs Accessibility"));
    else if (!unavailable.isEmpty())
        statusItem_->setToolTip(unavailable);
    else if (needsMicrophone_)
        statusItem_->setToolTip(QStringLiteral("Quillsong — Needs Microphone"));
    else
        statusItem_->setToolTip(QStringLiteral("Quillsong — ") + stateWord(state_));

    if (needsAccessibility_)
        stateMenuItem->setText(QStringLiteral("Quillsong — Accessibility required"));
    else if (!unavailable.isEmpty())
        stateMenuItem->setText(unavailable);
    else if (needsMicrophone_)
        stateMenuItem->setText(QStringLiteral("Quillsong — Microphone required"));
    else if (isEnabled_)
        stateMenuItem->setText(QStringLiteral("Quillsong — ") + stateWord(state_));
    else
        stateMenuItem->setText(QStringLiteral("Quillsong — Disabled"));

    enabledMenuItem->setText(isEnabled_ ? QStringLiteral("Disable Quillsong")
                                        : QStringLiteral("Enable Quillsong"));
    hintMenuItem->setVisible(!attention);
    accessibilityMenuItem->setVisible(needsAccessibility_);
    microphoneMenuItem->setVisible(needsMicrophone_);

    if (needsMicrophone_) {
        const bool denied =
            microphoneStatusProvider && microphoneStatusProvider() == MicrophonePermission::denied;
        microphoneMenuItem->setText(denied ? QStringLiteral("Reset Microphone Permission & Restart…")
                                           : QStringLiteral("Grant Microphone Permission…"));
    }
}

void StatusBarController::setCredits(std::optional<qint64> coins) {
    // The user's locale is read at each call, as the statistics' counts read it.
    const QString amount = coins ? QLocale::system().toString(qlonglong(*coins)) : QStringLiteral("—");
    creditsMenuItem->setText(QStringLiteral("●  ") + amount + QStringLiteral(" credits"));
}

void StatusBarController::setStats(const std::optional<Backend::StatsDTO>& stats) {
    // Written so that a NaN count of dictations counts as none.
    if (!stats || !(stats->dictations >= 1)) {
        for (QAction* item :
             {multiplierMenuItem, wordsCapturedMenuItem, promptsMenuItem, timeSavedMenuItem, statsSeparator})
            item->setVisible(false);
        return;
    }
    multiplierMenuItem->setText(QStringLiteral("\u26A1\uFE0E  You're ") +
                                Effectiveness::formatOneDecimal(stats->speedMultiplier) +
                                QStringLiteral("\u00D7 faster than typing"));
    multiplierMenuItem->setVisible(true);
    wordsCapturedMenuItem->setText(QStringLiteral("\u270D\uFE0F  We've saved you ") +
                                   Effectiveness::formatCount(stats->wordsCaptured) +
                                   QStringLiteral(" words"));
    wordsCapturedMenuItem->setVisible(true);
    promptsMenuItem->setText(QStringLiteral("\u2728  ") + Effectiveness::formatCount(stats->rewrites) +
                             QStringLiteral(" prompts optimized"));
    promptsMenuItem->setVisible(true);
    timeSavedMenuItem->setText(QStringLiteral("\u23F1  You've saved ") +
                               Effectiveness::formatDuration(stats->timeSavedSec) +
                               QStringLiteral(" vs typing"));
    // A NaN time saved is not a minute saved.
    timeSavedMenuItem->setVisible(stats->timeSavedSec >= 60);
    statsSeparator->setVisible(true);
}

void StatusBarController::grantAccessibilityClicked() {
    run(onGrantAccessibility);
}
void StatusBarController::grantMicrophoneClicked() {
    run(onGrantMicrophone);
}
void StatusBarController::openPreferencesClicked() {
    run(onOpenPreferences);
}
void StatusBarController::openStatisticsClicked() {
    run(onOpenStatistics);
}
void StatusBarController::openRecentClicked() {
    run(onOpenRecent);
}
void StatusBarController::toggleEnabledClicked() {
    run(onToggleEnabled);
}
void StatusBarController::signOutClicked() {
    run(onSignOut);
}
void StatusBarController::buyCoinsClicked() {
    run(onBuyCoins);
}
