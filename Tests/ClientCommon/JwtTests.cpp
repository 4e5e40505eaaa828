/*
 * Checks that Jwt::payload returns a token's claims only when the token has exactly three
 * dot-separated parts and the middle one is base64url that decodes to a JSON object. Any other
 * input gives no result.
 */
#include "ClientCommon/Jwt.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

namespace {

// Encodes bytes as unpadded base64url, the form a token's parts take.
QString part(const QByteArray& json) {
    return QString::fromLatin1(json.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

TEST(Jwt, PayloadOfACompactToken) {
    const QJsonObject claims{{"exp", 1700000060}, {"iat", 1700000000}, {"aud", "convex"}};
    const QString payload = part(QJsonDocument(claims).toJson(QJsonDocument::Compact));
    // A stray "=" added to an unpadded part is refused, while a part ending in "==" is accepted. A
    // standard-alphabet "+", a "%" or a non-Latin character refuses the whole payload.
    const std::pair<QString, std::optional<QJsonObject>> cases[] = {
        {QStringLiteral("h.") + payload + QStringLiteral(".s"), claims},
        // padding is optional
        {QStringLiteral("h.") + part("{\"a\":1}") + QStringLiteral("=.s"), std::nullopt},
        {QStringLiteral("h.eyJhIjoxfQ==.s"), QJsonObject{{"a", 1}}},
        // base64url, not the standard alphabet: "?>" and ">>" encode to "_" and "-"
        {QStringLiteral("h.eyJhdWQiOiI_Pz4ifQ.s"), QJsonObject{{"aud", "?\?>"}}},
        {QStringLiteral("h.eyJhdWQiOiJhPj4-PyJ9.s"), QJsonObject{{"aud", "a>>>?"}}},
        {QStringLiteral("h.eyJhdWQiOiJhPj4+PyJ9.s"), std::nullopt},
        // not three parts
        {QStringLiteral("h.") + payload, std::nullopt},
        {QStringLiteral("h.") + payload + QStringLiteral(".s.x"), std::nullopt},
        {payload, std::nullopt},
        {QString(), std::nullopt},
        // the middle part is not a JSON object
        {QStringLiteral("h.") + part("[1,2]") + QStringLiteral(".s"), std::nullopt},
        {QStringLiteral("h.") + part("not json") + QStringLiteral(".s"), std::nullopt},
        {QStringLiteral("h.%%%.s"), std::nullopt},
        {QStringLiteral("h.ëyJ.s"), std::nullopt},
    };
    for (const auto& [token, expected] : cases)
        EXPECT_EQ(Jwt::payload(token), expected) << token.toStdString();
}

} // namespace
