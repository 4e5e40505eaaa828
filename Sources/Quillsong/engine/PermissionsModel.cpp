#include "Quillsong/engine/PermissionsModel.h"

#include "Platform/AccessibilityTrust.h"
#include "Platform/AppShell.h"
#include "Platform/MicrophoneAuthorization.h"
#include "Platform/SystemSettings.h"
#include "Quillsong/engine/Permissions.h"

#include <QPointer>
#include <optional>

namespace {
std::optional<PermissionsModel::Parts>& installedParts() {
    static std::optional<PermissionsModel::Parts> parts;
    return parts;
}
} // namespace

void PermissionsModel::install(Parts parts) {
    installedParts().emplace(parts);
}

PermissionsModel& PermissionsModel::shared() {
    // Never destroyed: it lives until the process ends, so its poll never runs on a torn-down object.
    static PermissionsModel* instance = [] {
        auto& parts = installedParts();
        if (!parts)
            qFatal("PermissionsModel::shared() used before PermissionsModel::install()");
        return new PermissionsModel(*parts);
    }();
    return *instance;
}

PermissionsModel::PermissionsModel(Parts parts, QObject* parent) : QObject(parent), parts_(parts) {
    refresh();
}

PermissionsModel::~PermissionsModel() {
    // Only instances other than the shared one are ever destroyed (tests); their poll ends with them.
    parts_.scheduler.cancel(timer_);
}

void PermissionsModel::refresh() {
    setMicGranted(parts_.microphone.status() == MicrophoneAuthorization::Status::Authorized);
    setAccessibilityGranted(parts_.accessibility.isTrusted(false));
}

void PermissionsModel::startPolling() {
    refresh();
    if (timer_ != Scheduler::NoTimer)
        return;
    // Each tick refreshes in a block of its own on the main thread, and only while the model exists.
    Scheduler& scheduler = parts_.scheduler;
    timer_ = scheduler.every(std::chrono::milliseconds(1000), [&scheduler, model = QPointer(this)] {
        scheduler.post([model] {
            if (model)
                model->refresh();
        });
    });
}

void PermissionsModel::requestMicrophone() {
    parts_.appShell.activate(); // so that a system question shows in front of other windows
    switch (parts_.microphone.status()) {
    case MicrophoneAuthorization::Status::Authorized:
        refresh();
        return;
    case MicrophoneAuthorization::Status::NotDetermined:
        // The answer itself is not used: refresh reads the decision the system has recorded.
        Permissions::requestMicrophone(parts_.microphone, parts_.scheduler,
                                       [model = QPointer<PermissionsModel>(this)](bool) {
                                           if (model)
                                               model->refresh();
                                       });
        return;
    case MicrophoneAuthorization::Status::Denied:
    case MicrophoneAuthorization::Status::Restricted:
        // Only the user can change it now; the poll sees the change.
        parts_.systemSettings.openPrivacyPage(SystemSettings::PrivacyPage::Microphone);
        return;
    }
}

void PermissionsModel::requestAccessibility() {
    parts_.accessibility.isTrusted(true);
    parts_.systemSettings.openPrivacyPage(SystemSettings::PrivacyPage::Accessibility);
}

void PermissionsModel::setMicGranted(bool granted) {
    micGranted_ = granted;
    emit micGrantedChanged(granted);
}

void PermissionsModel::setAccessibilityGranted(bool granted) {
    accessibilityGranted_ = granted;
    emit accessibilityGrantedChanged(granted);
}
