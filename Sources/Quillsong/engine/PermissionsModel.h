#pragma once

#include "Platform/Scheduler.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

class AccessibilityTrust;
class AppShell;
class MicrophoneAuthorization;
class SystemSettings;

// The observable record of the two permissions the program needs, read again once a second so that the
// sign-in window's onboarding moves on by itself when the user grants one; it also makes the two requests of
// the onboarding buttons.
//
// Wiring (main): the process-wide instance is made on the first call of shared() from the parts installed
// before it, and lives until the process ends.
//
//     static LinuxMicrophoneAuthorization microphone;  static X11AccessibilityTrust accessibility;
//     static LinuxSystemSettings systemSettings;
//     PermissionsModel::install({scheduler, shell, microphone, accessibility, systemSettings});
//     PermissionsModel::shared().startPolling();     // at launch
//
// QML reads `micGranted` and `accessibilityGranted` and calls requestMicrophone() / requestAccessibility().
// Both properties are assigned at every refresh and notify at every assignment, also when unchanged. Tests
// make their own instances with fakes. Main thread only.
class PermissionsModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The permissions belong to the application.")
    Q_PROPERTY(bool micGranted READ micGranted NOTIFY micGrantedChanged)
    Q_PROPERTY(bool accessibilityGranted READ accessibilityGranted NOTIFY accessibilityGrantedChanged)

public:
    struct Parts {
        Scheduler& scheduler;
        AppShell& appShell;
        MicrophoneAuthorization& microphone;
        AccessibilityTrust& accessibility;
        SystemSettings& systemSettings;
    };

    // Both flags start false and are read at once, so the first observers see the real state.
    explicit PermissionsModel(Parts parts, QObject* parent = nullptr);
    ~PermissionsModel() override;

    static void install(Parts parts);
    // The process-wide instance; install() must have run.
    static PermissionsModel& shared();

    bool micGranted() const { return micGranted_; }
    bool accessibilityGranted() const { return accessibilityGranted_; }

    // Reads both permissions again, without any prompt.
    Q_INVOKABLE void refresh();
    // Refreshes now, then every second for the rest of the run; a second call only refreshes.
    Q_INVOKABLE void startPolling();
    // The onboarding's "Allow Microphone": brings the program to the front, then asks the user when the
    // question is still open, or shows the Microphone privacy page when access was denied or is restricted.
    Q_INVOKABLE void requestMicrophone();
    // The onboarding's "Enable Accessibility": lets the system prompt, and shows the Accessibility privacy
    // page in every case. The poll picks up the change.
    Q_INVOKABLE void requestAccessibility();

signals:
    void micGrantedChanged(bool micGranted);
    void accessibilityGrantedChanged(bool accessibilityGranted);

private:
    void setMicGranted(bool granted);
    void setAccessibilityGranted(bool granted);

    Parts parts_;
    bool micGranted_ = false;
    bool accessibilityGranted_ = false;
    Scheduler::TimerId timer_ = Scheduler::NoTimer;
};
