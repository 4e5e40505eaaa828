/*
 * Tests ConvexValue: decoding the wire encoding into plain JSON, refusing encodings it does not
 * allow with Decode errors, checking call arguments before they are sent, and writing and reading
 * timestamps as base64 text. Each decode case pairs a wire value with the plain JSON expected,
 * parsed through the same helper so both sides compare as QJsonValue.
 */
#include "ConvexClient/ConvexValue.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <cmath>
#include <gtest/gtest.h>

namespace {

// QJsonDocument::fromJson parses only an object or array at the top, so the fragment is wrapped in
// an array and its first element taken; this lets a bare number or string be parsed too. Text that
// does not parse gives an empty array, and at(0) then yields an undefined value.
QJsonValue parse(const char* json) {
    return QJsonDocument::fromJson(QByteArray("[") + json + "]").array().at(0);
}

} // namespace

TEST(ConvexValue, DecodesTheSpecialEncodings) {
    struct Case {
        const char* wire;
        const char* expected; // as plain JSON
    };
    // Plain values pass through unchanged; $integer values are decoded even inside arrays and
    // objects; $bytes comes out as its base64 string; an _id field is kept as it is.
    const Case cases[] = {
        {R"("text")", R"("text")"},
        {R"(3)", R"(3)"},
        {R"({"$integer":"BQAAAAAAAAA="})", R"(5)"},
        {R"({"$integer":"+f///////38="})", R"(9223372036854775801)"},
        {R"({"$integer":"//////////8="})", R"(-1)"},
        {R"({"$bytes":"AQID"})", R"("AQID")"},
        {R"({"a":[1,{"$integer":"BwAAAAAAAAA="}],"b":null,"_id":"x"})", R"({"a":[1,7],"b":null,"_id":"x"})"},
    };
    for (const auto& c : cases) {
        auto decoded = ConvexValue::decode(parse(c.wire));
        ASSERT_TRUE(decoded.ok()) << c.wire;
        EXPECT_EQ(decoded.value(), parse(c.expected)) << c.wire;
    }

    // $float carries the values a JSON number cannot hold: NaN, negative zero and infinity.
    auto nan = ConvexValue::decode(parse(R"({"$float":"AAAAAAAA+H8="})"));
    ASSERT_TRUE(nan.ok());
    EXPECT_TRUE(std::isnan(nan.value().toDouble()));
    auto negativeZero = ConvexValue::decode(parse(R"({"$float":"AAAAAAAAAIA="})"));
    ASSERT_TRUE(negativeZero.ok());
    EXPECT_EQ(negativeZero.value().toDouble(), 0.0); // QJsonValue keeps no sign on zero
    auto infinity = ConvexValue::decode(parse(R"({"$float":"AAAAAAAA8H8="})"));
    ASSERT_TRUE(infinity.ok());
    EXPECT_TRUE(std::isinf(infinity.value().toDouble()));
}

TEST(ConvexValue, RefusesWhatTheEncodingDoesNotAllow) {
    const char* cases[] = {
        R"({"$integer":"AQ=="})",              // not 8 bytes
        R"({"$integer":"BQAAAAAAAAA"})",       // no padding
        R"({"$integer":"BQAA_AAAAAA="})",      // not standard base64
        R"({"$float":"AAAAAAAA8D8="})",        // 1.0 must be a plain number
        R"({"$set":[]})",                      // removed type
        R"({"$bytes":5})",                     // not a string
        R"({"a":{"$b":1,"c":2}})",             // field name starting with $
        R"({"a":[{"$integer":"AQ=="}]})",      // nested bad value
        R"({"tab\tkey":1})",                   // control character in a field name
    };
    // Each case must fail with kind Decode, including a bad value nested in an array, so a refusal
    // deep inside fails the whole value.
    for (const char* wire : cases) {
        auto decoded = ConvexValue::decode(parse(wire));
        ASSERT_FALSE(decoded.ok()) << wire;
        EXPECT_EQ(decoded.error().kind, ConvexError::Kind::Decode) << wire;
    }
    // Nesting deeper than any real value is refused without exhausting the stack.
    QJsonValue deep = QJsonArray{};
    // The loop wraps the empty array 200 times, giving 201 levels; decode must report failure
    // rather than recurse without limit.
    for (int i = 0; i < 200; ++i)
        deep = QJsonArray{deep};
    EXPECT_FALSE(ConvexValue::decode(deep).ok());
}

TEST(ConvexValue, ChecksArgumentsBeforeSending) {
    // checkArguments yields nothing for arguments that can be sent; it reports a key starting with
    // $, at the top or nested, a non-ASCII field name, and an array of 8193 elements.
    EXPECT_FALSE(ConvexValue::checkArguments(QJsonObject{{"dictationId", "d1"}, {"seq", 3}, {"b64", "AAAA"}}));
    EXPECT_FALSE(ConvexValue::checkArguments(QJsonObject{{"words", QJsonArray{"a", "b"}}}));
    EXPECT_TRUE(ConvexValue::checkArguments(QJsonObject{{"$integer", "BQAAAAAAAAA="}}));
    EXPECT_TRUE(ConvexValue::checkArguments(QJsonObject{{"nested", QJsonObject{{"$bytes", "AQID"}}}}));
    EXPECT_TRUE(ConvexValue::checkArguments(QJsonObject{{QString::fromUtf8("caf\u00e9"), 1}}));
    QJsonArray tooLong;
    for (int i = 0; i < 8193; ++i)
        tooLong.append(i);
    EXPECT_TRUE(ConvexValue::checkArguments(QJsonObject{{"list", tooLong}}));
}

TEST(ConvexValue, TimestampsAreEightLittleEndianBytesInBase64) {
    // encodeTimestamp and decodeTimestamp are inverses; the large value checks that the high bytes
    // survive the round trip.
    EXPECT_EQ(ConvexValue::encodeTimestamp(0), QStringLiteral("AAAAAAAAAAA="));
    EXPECT_EQ(ConvexValue::encodeTimestamp(1001), QStringLiteral("6QMAAAAAAAA="));
    EXPECT_EQ(ConvexValue::decodeTimestamp(QJsonValue("6QMAAAAAAAA=")), 1001u);
    const quint64 big = 1797101441934000000ull;
    EXPECT_EQ(ConvexValue::decodeTimestamp(QJsonValue(ConvexValue::encodeTimestamp(big))), big);
    // decodeTimestamp yields nothing for text of the wrong length and for a number instead of a
    // string.
    EXPECT_FALSE(ConvexValue::decodeTimestamp(QJsonValue("6QMA")));
    EXPECT_FALSE(ConvexValue::decodeTimestamp(QJsonValue(1001)));
}
