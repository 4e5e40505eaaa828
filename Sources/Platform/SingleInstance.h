#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <optional>

// One running instance of the program, and the hand-over of a URL to it.
//
// The desktop delivers the sign-in callback "com.orvo.quillsong://callback?…" by starting the program again
// with the URL as its argument. That new process forwards the URL to the instance already running and
// exits; the running instance hands it to whoever listens. Only the same user's processes may take part,
// and the URL (it holds a one-time nonce) is never logged.
//
// Wiring in main(), after the application object exists and before anything else is started:
//
//     if (auto url = SingleInstance::callbackFromArguments(QCoreApplication::arguments(), scheme)) {
//         if (instance.forward(*url))
//             return 0;          // the running instance has it
//         // No instance runs: the callback belongs to no sign-in of ours; start normally without it.
//     }
//     instance.listen([](const QUrl& url) { ...hand it to the sign-in client... });
class SingleInstance {
public:
    using UrlHandler = std::function<void(const QUrl& url)>;

    virtual ~SingleInstance() = default;

    // Sends the URL to the running instance and waits a bounded time for its receipt; true when delivered.
    // Blocking: meant for main() before the event loop runs.
    virtual bool forward(const QUrl& url) = 0;
    // Makes this process the running instance: every URL a later start forwards reaches onUrl on the main
    // thread. False when another instance is already running (or listening failed, which is logged).
    virtual bool listen(UrlHandler onUrl) = 0;

    // The first argument (after the program name) that is a URL of the given scheme.
    static std::optional<QUrl> callbackFromArguments(const QStringList& arguments, const QString& scheme);
};
