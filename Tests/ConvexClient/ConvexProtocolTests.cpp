/*
 * Checks how ConvexProtocol parses Transition messages. A transition must start at the client's
 * current version and move no part of it backwards; if any part is malformed, the whole message is
 * refused with an error string. Also checks clock-skew clamping, the timing of token refresh from
 * JWT claims and the server's time, and smaller helpers for function paths, 32-bit numbers and the
 * first backoff after a close.
 */
#include "ConvexClient/ConvexProtocol.h"
#include "ConvexClient/ConvexValue.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

namespace {

// Builds a version object: the two counters go in as JSON doubles and the timestamp in
// ConvexValue's encoded form, which parseTransition accepts.
QJsonObject version(quint32 querySet, quint32 identity, quint64 ts) {
    return {{"querySet", double(querySet)},
            {"identity", double(identity)},
            {"ts", ConvexValue::encodeTimestamp(ts)}};
}

QJsonObject transition(QJsonObject start, QJsonObject end, QJsonArray modifications) {
    return {{"type", "Transition"},
            {"startVersion", start},
            {"endVersion", end},
            {"modifications", modifications}};
}

TEST(ConvexProtocol, AcceptsATransitionThatChainsOnTheCurrentVersion) {
    QJsonObject message =
        transition(version(1, 0, 5), version(2, 1, 9),
                   {QJsonObject{{"type", "QueryUpdated"}, {"queryId", 0}, {"value", 3}},
                    QJsonObject{{"type", "QueryFailed"}, {"queryId", 1}, {"errorMessage", "x"}},
                    QJsonObject{{"type", "QueryRemoved"}, {"queryId", 2}}});
    message.insert("clientClockSkew", -250);
    // The third argument is the client's current version; here it equals the start version, so the
    // chain holds.
    const auto parsed = ConvexProtocol::parseTransition(message, {1, 0, 5});
    ASSERT_TRUE(std::holds_alternative<ConvexProtocol::Transition>(parsed))
        << std::get<QString>(parsed).toStdString();
    const auto& t = std::get<ConvexProtocol::Transition>(parsed);
    EXPECT_EQ(t.end, (ConvexProtocol::Version{2, 1, 9}));
    ASSERT_EQ(t.modifications.size(), 3u);
    EXPECT_EQ(t.modifications[0].kind, ConvexProtocol::Modification::Kind::Updated);
    EXPECT_EQ(t.modifications[1].kind, ConvexProtocol::Modification::Kind::Failed);
    EXPECT_EQ(t.modifications[2].queryId, 2u);
    // The skew is carried over with its sign.
    EXPECT_EQ(t.clientClockSkewMs, -250);
}

TEST(ConvexProtocol, AnAbsurdClockSkewIsClamped) {
    // Skews of ±1e300 become ±MaxClockSkewMs instead of overflowing.
    for (double skew : {1e300, -1e300}) {
        QJsonObject message = transition(version(0, 0, 0), version(1, 0, 1), {});
        message.insert("clientClockSkew", skew);
        const auto parsed = ConvexProtocol::parseTransition(message, {0, 0, 0});
        ASSERT_TRUE(std::holds_alternative<ConvexProtocol::Transition>(parsed));
        EXPECT_EQ(std::get<ConvexProtocol::Transition>(parsed).clientClockSkewMs,
                  skew > 0 ? ConvexProtocol::MaxClockSkewMs : -ConvexProtocol::MaxClockSkewMs);
    }
}

TEST(ConvexProtocol, TokenRefreshTimingStaysSaneWhateverTheClocksSay) {
    using namespace std::chrono_literals;
    using std::chrono::milliseconds;
    constexpr qint64 iat = 1'700'000'000;
    constexpr qint64 nowMs = iat * 1000;
    constexpr qint64 day = 24 * 3600 * 1000;
    const QJsonObject hour{{"iat", double(iat)}, {"exp", double(iat + 3600)}};
    const QJsonObject tenSeconds{{"iat", double(iat)}, {"exp", double(iat + 10)}};
    const QJsonObject expOnly{{"exp", double(iat + 3600)}};
    // Each case gives claims, the server's time in milliseconds and the expected delay, computed
    // with an 8 s margin.
    struct Case {
        const char* what;
        QJsonObject claims;
        qint64 serverNowMs;
        std::optional<milliseconds> expected;
    } cases[] = {
        {"an hour's token, clocks agree", hour, nowMs, 3600s - 8s},
        {"half an hour later", hour, nowMs + 1800 * 1000, 1800s - 8s},
        {"a ten-second token", tenSeconds, nowMs, 2s},
        // 35 days ahead the token looks long expired, 35 days behind not yet issued: either way the clock
        // is wrong, and the token's own lifetime times the refresh (no refresh at once and for ever, no
        // timer past what a timer can hold).
        {"clock 35 days ahead", hour, nowMs + 35 * day, 3600s - 8s},
        {"clock 35 days behind", hour, nowMs - 35 * day, 3600s - 8s},
        {"no iat, clock 35 days behind", expOnly, nowMs - 35 * day, 24h},
        {"no iat, clock 35 days ahead", expOnly, nowMs + 35 * day, 0ms},
        {"exp of 1e300", QJsonObject{{"iat", double(iat)}, {"exp", 1e300}}, nowMs, 24h},
        {"exp of -1e300", QJsonObject{{"exp", -1e300}}, nowMs, 0ms},
        {"a wild clock", hour, std::numeric_limits<qint64>::min(), 3600s - 8s},
        {"no exp", QJsonObject{{"iat", double(iat)}}, nowMs, std::nullopt},
        {"exp not a number", QJsonObject{{"exp", "soon"}}, nowMs, std::nullopt},
    };
    // An hour's token with agreeing clocks waits 3600 − 8 s; half an hour later it waits 1800 − 8
    // s, and a ten-second token waits 2 s. At 35 days off, or at qint64's minimum, the wait is
    // still 3600 − 8 s. Without iat, the time left to exp is held between 0 and 24 h, so 35 days
    // ahead gives 0 ms and an exp of 1e300 gives 24 h. A missing or non-numeric exp gives no
    // delay.
    for (const Case& c : cases)
        EXPECT_EQ(ConvexProtocol::tokenRefreshDelay(c.claims, c.serverNowMs, 8s), c.expected) << c.what;
}

TEST(ConvexProtocol, RefusesABadTransitionWhole) {
    const QJsonObject at = version(1, 0, 5);
    // From the current version (1, 0, 5), an end whose querySet falls to 0 counts as going
    // backwards. So does one whose ts falls to 4, even with querySet raised to 2.
    const QJsonObject next = version(2, 0, 6);
    const QJsonObject update{{"type", "QueryUpdated"}, {"queryId", 0}, {"value", 1}};
    // Each case must come back as an error string containing its phrase. A valid update followed
    // by a bad modification still refuses the whole message.
    const std::pair<QJsonObject, const char*> cases[] = {
        {transition(QJsonObject{{"querySet", 1}}, next, {}), "malformed version"},
        {transition(version(1, 0, 5), QJsonObject{{"querySet", -1}, {"identity", 0}, {"ts", "x"}}, {}),
         "malformed version"},
        {QJsonObject{{"startVersion", at}, {"endVersion", next}}, "without modifications"},
        {transition(version(0, 0, 0), next, {}), "does not start at the current version"},
        {transition(at, version(0, 0, 6), {}), "goes backwards"},
        {transition(at, version(2, 0, 4), {}), "goes backwards"},
        {transition(at, next, {update, QJsonObject{{"type", "QueryUpdated"}, {"queryId", 1.5}}}),
         "malformed modification"},
        {transition(at, next, {update, QJsonObject{{"type", "QuerySomething"}, {"queryId", 1}}}),
         "unknown modification"},
        {transition(at, next, {QJsonObject{{"type", "QueryFailed"}, {"queryId", 1}}}),
         "QueryFailed without an error message"},
        {transition(at, next, {QJsonObject{{"type", "QueryUpdated"}, {"queryId", 1}, {"journal", 5}}}),
         "malformed journal"},
    };
    for (const auto& [message, problem] : cases) {
        const auto parsed = ConvexProtocol::parseTransition(message, {1, 0, 5});
        ASSERT_TRUE(std::holds_alternative<QString>(parsed)) << problem;
        EXPECT_TRUE(std::get<QString>(parsed).contains(QLatin1String(problem)))
            << std::get<QString>(parsed).toStdString();
    }
}

TEST(ConvexProtocol, NamesNumbersAndCloseReasons) {
    // ".js" is dropped from the module part, and a path without a function name gets ":default".
    EXPECT_EQ(ConvexProtocol::canonicalUdfPath("vocab:get"), "vocab:get");
    EXPECT_EQ(ConvexProtocol::canonicalUdfPath("vocab.js:get"), "vocab:get");
    EXPECT_EQ(ConvexProtocol::canonicalUdfPath("vocab"), "vocab:default");
    // readU32 accepts JSON numbers from 0 to 4294967295 only; strings are refused.
    EXPECT_EQ(ConvexProtocol::readU32(QJsonValue(4294967295.0)), 4294967295u);
    EXPECT_EQ(ConvexProtocol::readU32(QJsonValue(4294967296.0)), std::nullopt);
    EXPECT_EQ(ConvexProtocol::readU32(QJsonValue(-1)), std::nullopt);
    EXPECT_EQ(ConvexProtocol::readU32(QJsonValue("1")), std::nullopt);
    // A TooManyConcurrentRequests close reason turns the 1000 ms base into 3000 ms; other reasons
    // keep the base.
    EXPECT_EQ(ConvexProtocol::initialBackoffForCloseReason("TooManyConcurrentRequests: slow down", 1000),
              3000);
    EXPECT_EQ(ConvexProtocol::initialBackoffForCloseReason("InternalServerError", 1000), 1000);
}

} // namespace
