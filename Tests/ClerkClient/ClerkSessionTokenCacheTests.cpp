/*
 * Checks the session token cache. Tokens are keyed by session id and template, reused for their
 * own exp − iat span counted from the arrival time passed to store, and withheld once find's
 * buffer reaches the end of that span. Lifetimes that cannot be read or are not positive are never
 * reused, and huge lifetimes stop at a day. keepOnly drops the sessions it is not given. All times
 * are explicit durations, so no real clock is involved.
 */
#include "ClerkClient/ClerkSessionTokenCache.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Builds a three-part token whose outer parts are fixed letters, so only the claims (compact JSON
// in unpadded base64url) differ between tokens.
QString jwt(const QJsonObject& claims) {
    const QByteArray payload = QJsonDocument(claims).toJson(QJsonDocument::Compact);
    return QStringLiteral("h.") +
           QString::fromLatin1(
               payload.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)) +
           QStringLiteral(".s");
}

TEST(ClerkSessionTokenCache, ATokenLivesItsOwnLifetimeOnTheSchedulerClock) {
    ClerkSessionTokenCache cache;
    // Issued long ago by the service's clock: only exp − iat (60 s) counts, from the moment it arrived.
    const QString token = jwt({{"iat", 1000}, {"exp", 1060}});
    cache.store("sess_1", "convex", token, 500s);
    EXPECT_EQ(cache.find("sess_1", "convex", 500s, 10s), token);
    EXPECT_EQ(cache.find("sess_1", "convex", 549s, 10s), token);
    // Arriving at 500 s with a 60 s lifetime, the token ends at 560 s. At 549 s the 10 s buffer
    // still falls short of that end, but at 550 s it reaches it.
    EXPECT_EQ(cache.find("sess_1", "convex", 550s, 10s), std::nullopt) << "within the buffer of its expiry";
    EXPECT_EQ(cache.find("sess_1", "", 500s, 10s), std::nullopt) << "another template";
    EXPECT_EQ(cache.find("sess_2", "convex", 500s, 10s), std::nullopt) << "another session";
}

TEST(ClerkSessionTokenCache, ATokenOfUnknownLifetimeIsNeverReused) {
    ClerkSessionTokenCache cache;
    // The three cases are: no iat, an exp earlier than its iat, and a string with no dots at all.
    const QString cases[] = {jwt({{"exp", 1060}}), jwt({{"iat", 1060}, {"exp", 1000}}),
                             QStringLiteral("opaque")};
    for (const QString& token : cases) {
        cache.store("sess_1", "convex", token, 0s);
        EXPECT_EQ(cache.find("sess_1", "convex", 0s, 0s), std::nullopt) << token.toStdString();
    }
}

TEST(ClerkSessionTokenCache, AbsurdClaimsAreClampedNotOverflowed) {
    ClerkSessionTokenCache cache;
    // A lifetime of 10^300 s is kept for a day at most; numbers past any integer do no harm.
    const QString huge = jwt({{"iat", 1}, {"exp", 1e300}});
    cache.store("sess_1", "convex", huge, 0s);
    EXPECT_EQ(cache.find("sess_1", "convex", std::chrono::hours(23), 10s), huge);
    // At 23 h plus the 10 s buffer the token is still under the one-day cap; at 24 h it is not.
    EXPECT_EQ(cache.find("sess_1", "convex", std::chrono::hours(24), 10s), std::nullopt);
    const QString cases[] = {jwt({{"iat", -1e300}, {"exp", 1e300}}), jwt({{"iat", 1e300}, {"exp", 1e300}}),
                             jwt({{"iat", 1e308}, {"exp", -1e308}})};
    for (const QString& token : cases) {
        cache.store("sess_1", "convex", token, 0s);
        EXPECT_EQ(cache.find("sess_1", "convex", 0s, 10s), std::nullopt) << token.toStdString();
    }
}

TEST(ClerkSessionTokenCache, KeepsOnlyTheTokensOfSessionsStillThere) {
    ClerkSessionTokenCache cache;
    const QString token = jwt({{"iat", 1}, {"exp", 61}});
    cache.store("sess_1", "convex", token, 0s);
    cache.store("sess_2", "convex", token, 0s);
    // keepOnly removes every entry whose session is not in the list, whatever its template.
    cache.keepOnly({"sess_2"});
    EXPECT_EQ(cache.find("sess_1", "convex", 0s, 10s), std::nullopt);
    EXPECT_EQ(cache.find("sess_2", "convex", 0s, 10s), token);
}

} // namespace
