#pragma once

#include "ConvexClient/ConvexClient.h"

#include <QString>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

// Where a ConvexClient gets its identity tokens: the program's token provider implements this.
//
// The login result is the identity token string itself. All operations are called on the main thread.
// The token callback handed to login()/loginFromCache() may be called later, any number of times, with a
// newer token (the client then uses it) or with std::nullopt (the client then logs itself out). The
// client keeps the provider alive for as long as the client lives.
class ConvexAuthProvider {
public:
    using TokenCallback = std::function<void(const std::optional<QString>& token)>;

    virtual ~ConvexAuthProvider() = default;

    // Interactive log-in; gives the login result (the token) or an error (kind Auth, a readable message).
    virtual QCoro::Task<ConvexResult<QString>> login(TokenCallback onIdToken) = 0;
    // Ends the session; an error means the session is still there.
    virtual QCoro::Task<ConvexResult<ConvexDone>> logout() = 0;
    // Log-in from stored credentials, without user interaction; the client also uses it to get a fresh token.
    virtual QCoro::Task<ConvexResult<QString>> loginFromCache(TokenCallback onIdToken) = 0;
    // The identity token inside a login result. Touches no state; may be called on any thread.
    virtual QString extractIdToken(const QString& loginResult) const = 0;
};
