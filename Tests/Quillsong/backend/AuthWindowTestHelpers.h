#pragma once

#include "Quillsong/engine/PermissionsModel.h"
#include "Support/FakeAccessibilityTrust.h"
#include "Support/FakeMicrophoneAuthorization.h"
#include "Support/FakeSystemSettings.h"

class AppShell;
class Scheduler;

namespace AuthWindowTesting {

// The permission model the sign-in window shows, over fake system parts.
struct FakePermissions {
    FakePermissions(Scheduler& scheduler, AppShell& shell)
        : model(PermissionsModel::Parts{scheduler, shell, microphone, accessibility, systemSettings}) {}

    // What the user has granted, as the model reads it at its next poll.
    void grant(bool microphoneGranted, bool accessibilityGranted) {
        microphone.current = microphoneGranted ? MicrophoneAuthorization::Status::Authorized
                                               : MicrophoneAuthorization::Status::NotDetermined;
        accessibility.trusted = accessibilityGranted;
        model.refresh();
    }

    FakeMicrophoneAuthorization microphone;
    FakeAccessibilityTrust accessibility;
    FakeSystemSettings systemSettings;
    PermissionsModel model; // after the parts it reads
};

} // namespace AuthWindowTesting
