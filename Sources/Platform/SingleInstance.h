#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>
#include <chrono>
#include <functional>
#include <optional>

// One running instance of the program, and the hand-over of every later start to it.
//
// A later start (the user's, or the desktop's with the sign-in callback "com.orvo.quillsong://callback?…" as
// its argument) tells the instance already running that it happened, with the URL if it has one, and ends.
// Only the same user's processes may take part, and the URL (it holds a one-time nonce) is never logged.
//
// Wiring in main(), after the application object exists and before anything else is started:
//
//     switch (instance.start(SingleInstance::callbackFromArguments(arguments, scheme), replacing, onStart)) {
//     case SingleInstance::Start::HandedOver: return 0;
//     case SingleInstance::Start::HandOverFailed: return 1;
//     case SingleInstance::Start::Run: break;   // this is the running instance now (or runs alone)
//     }
class SingleInstance {
public:
    // A later start, handed over: the callback URL it was started with, or none for a plain start.
    using StartHandler = std::function<void(const std::optional<QUrl>& callback)>;

    enum class Listen { Listening, AlreadyRunning, Failed };
    enum class Start { Run, HandedOver, HandOverFailed };

    virtual ~SingleInstance() = default;

    // Tells the running instance about this start and waits a bounded time for its receipt; true when it
    // has it. Blocking: meant for main() before the event loop runs.
    virtual bool forward(const std::optional<QUrl>& callback) = 0;
    // Makes this process the running instance: every later start reaches onStart on the main thread.
    // AlreadyRunning when another instance answers; Failed (logged) when listening is not possible.
    virtual Listen listen(StartHandler onStart) = 0;

    // This start's part, decided once in main(): run as the instance, or hand over to the one running and
    // end (one log line either way). An instance that is running but busy keeps its place: the start waits a
    // bounded time for it, and ends (HandOverFailed) when it does not take the start. A start that replaces
    // an instance (a relaunch) waits up to replaceWait for that instance to go, then takes its place. When
    // listening fails for another reason a plain start runs alone, without hand-overs, and a start with a
    // callback URL ends (HandOverFailed): no sign-in of a new process can be waiting for it. For the same
    // reason a callback URL of a start that becomes the instance is dropped.
    Start start(const std::optional<QUrl>& callback, bool replacing, StartHandler onStart,
                std::chrono::milliseconds replaceWait = std::chrono::seconds(10));

    // The first argument (after the program name) that is a URL of the given scheme.
    static std::optional<QUrl> callbackFromArguments(const QStringList& arguments, const QString& scheme);
};
