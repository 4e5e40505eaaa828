#include "Quillsong/engine/AppDelegate.h"

#include "Platform/SystemLog.h"
#include "Quillsong/backend/Backend.h"
#include "Quillsong/interface/QmlViews.h"
#include "Quillsong/interface/RecentDictationsWindowController.h"
#include "Quillsong/interface/SettingsView.h"
#include "Quillsong/interface/SettingsWindowController.h"
#include "Quillsong/interface/StatsWindowController.h"

#include <QQuickWindow>

AppDelegate::AppDelegate(AppEnvironment environment, QObject* parent) : QObject(parent), env_(environment) {}

AppDelegate::~AppDelegate() = default;

void AppDelegate::setModels(AppModels models) {
    settings_ = models.settings;
    vocabModel_ = models.vocabModel;
    statsModel_ = models.statsModel;
    recentStore_ = models.recentStore;
    backend_ = models.backend;
}

void AppDelegate::applicationDidFinishLaunching() {}

Backend& AppDelegate::backend() const {
    return backend_ ? *backend_ : Backend::shared();
}

void AppDelegate::openPreferences() {
    if (!settingsWindow_) {
        if (!settings_ || !vocabModel_) {
            SystemLog::write(QStringLiteral("Settings window asked for before its models were handed in"));
            return;
        }
        auto* form = new SettingsView(*settings_, *vocabModel_, backend());
        std::unique_ptr<QQuickWindow> window = QmlViews::createWindow(
            QStringLiteral("SettingsWindow"), {{QStringLiteral("view"), QVariant::fromValue(form)}});
        if (!window) {
            delete form;
            return;
        }
        form->setParent(window.get());
        window->setTitle(QStringLiteral("Quillsong — Settings"));
        // Titled and closable only: the form has one fixed size, and the window cannot be minimised.
        window->setFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowCloseButtonHint);
        window->setMinimumSize(QSize(460, 680));
        window->setMaximumSize(QSize(460, 680));
        window->resize(460, 680);
        QObject::connect(window.get(), &QWindow::visibleChanged, form, &SettingsView::setShown);
        settingsWindow_ = std::make_unique<SettingsWindowController>(std::move(window));
    }
    bringForward(*settingsWindow_->window(), env_.shell);
}

void AppDelegate::openStatistics() {
    if (!statsWindow_) {
        if (!statsModel_) {
            SystemLog::write(QStringLiteral("Statistics window asked for before its model was handed in"));
            return;
        }
        statsWindow_ = std::make_unique<StatsWindowController>(*statsModel_);
    }
    bringForward(*statsWindow_->window(), env_.shell);
}

void AppDelegate::openRecent() {
    if (!recentWindow_) {
        if (!recentStore_) {
            SystemLog::write(QStringLiteral("Recent window asked for before its store was handed in"));
            return;
        }
        recentWindow_ = std::make_unique<RecentDictationsWindowController>(*recentStore_, env_.pasteboard,
                                                                           env_.scheduler, env_.shell);
    }
    recentWindow_->show();
}
