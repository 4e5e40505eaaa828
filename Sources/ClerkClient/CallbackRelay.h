#pragma once

#include <QLocalServer>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <optional>

// Hands a sign-in callback URL from a second start of the program to the instance that is already running.
//
// The desktop delivers "com.orvo.quillsong://callback?…" by starting `quillsong <url>` (the URL handler in
// com.orvo.quillsong.desktop). That new process forwards the URL over a per-user local socket and exits; the
// running instance receives it and gives it to the sign-in client.
//
// The socket lives in $XDG_RUNTIME_DIR (private to the user) when it is set, otherwise in the temporary
// directory with the user id in its name; it is created owner-only, and both ends check that the other end
// runs as the same user. The URL is never logged.
//
// Wiring in main(), after the QApplication exists and before anything else is started:
//
//     const QString scheme = QStringLiteral("com.orvo.quillsong");
//     if (auto url = CallbackRelay::callbackFromArguments(QCoreApplication::arguments(), scheme)) {
//         if (CallbackRelay::forward(*url))
//             return 0;          // the running instance has it
//         // No instance runs: the callback belongs to no sign-in of ours; start normally without it.
//     }
//     static CallbackRelay relay(scheme);
//     relay.listen();            // false: another instance already listens (or the socket failed; logged)
//     ...create the ClerkFrontendClient `clerk`...
//     QObject::connect(&relay, &CallbackRelay::callbackReceived, &relay,
//                      [&](const QUrl& url) { clerk.handleCallbackUrl(url); });
class CallbackRelay : public QObject {
    Q_OBJECT
public:
    explicit CallbackRelay(QString scheme, QString serverName = defaultServerName(),
                           QObject* parent = nullptr);
    ~CallbackRelay() override;

    // The per-user socket path.
    static QString defaultServerName();
    // The first argument (after the program name) that is a URL of the given scheme.
    static std::optional<QUrl> callbackFromArguments(const QStringList& arguments, const QString& scheme);
    // Sends the URL to the running instance and waits (at most timeoutMs) for its receipt. True when
    // delivered. Blocking: meant for main() before the event loop runs.
    static bool forward(const QUrl& url, const QString& serverName = defaultServerName(),
                        int timeoutMs = 3000);

    // Starts listening. A socket left behind by an instance that died is replaced; one that answers belongs
    // to a running instance, and then this returns false.
    bool listen();
    bool isListening() const { return server_.isListening(); }

signals:
    // A callback URL of our scheme arrived from another start of the program.
    void callbackReceived(const QUrl& url);

private:
    void accept();

    QString scheme_;
    QString serverName_;
    QLocalServer server_;
};
