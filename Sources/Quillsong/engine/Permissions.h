#pragma once

#include "Platform/MicrophoneAuthorization.h"

#include <QString>
#include <functional>

class Scheduler;

// The microphone state the menu shows: a restricted microphone (device management) counts as denied.
enum class MicrophonePermission { authorized, denied, undetermined };

// The raw permission requests that the permissions model and the menu's commands share.
namespace Permissions {

MicrophonePermission microphonePermission(MicrophoneAuthorization::Status status);
// "authorized", "denied" or "undetermined", for the log.
QString name(MicrophonePermission permission);

// Asks the system for microphone access; completion gets the answer on the main thread, as a posted block,
// whatever thread the system answers on. Main thread.
void requestMicrophone(MicrophoneAuthorization& microphone, Scheduler& scheduler,
                       std::function<void(bool granted)> completion);

} // namespace Permissions
