/*
 * Maps the system's microphone authorization onto the menu's three-way state and its log name, and
 * relays a permission request's answer back through the scheduler.
 */
#include "Quillsong/engine/Permissions.h"

#include "Platform/Scheduler.h"

namespace Permissions {

// Restricted folds into denied; NotDetermined breaks out to undetermined, as does any value
// outside the listed cases.
MicrophonePermission microphonePermission(MicrophoneAuthorization::Status status) {
    switch (status) {
    case MicrophoneAuthorization::Status::Authorized:
        return MicrophonePermission::authorized;
    case MicrophoneAuthorization::Status::Denied:
    case MicrophoneAuthorization::Status::Restricted:
        return MicrophonePermission::denied;
    case MicrophoneAuthorization::Status::NotDetermined:
        break;
    }
    return MicrophonePermission::undetermined;
}

QString name(MicrophonePermission permission) {
    switch (permission) {
    case MicrophonePermission::authorized:
        return QStringLiteral("authorized");
    case MicrophonePermission::denied:
        return QStringLiteral("denied");
    case MicrophonePermission::undetermined:
        break;
    }
    return QStringLiteral("undetermined");
}

void requestMicrophone(MicrophoneAuthorization& microphone, Scheduler& scheduler,
                       std::function<void(bool granted)> completion) {
    // The scheduler lives as long as the program; post() is the one call that is safe from any thread.
    microphone.request([&scheduler, completion = std::move(completion)](bool granted) {
        // Re-posting makes the completion run as a scheduler block, whichever thread answers; an
        // empty completion is skipped.
        scheduler.post([completion, granted] {
            if (completion)
                completion(granted);
        });
    });
}

} // namespace Permissions
