/*
 * Extracts the claims object from a compact JWT by splitting on dots and decoding the middle part
 * as base64url JSON. payload hands that one part to decodePart, which gives none on any decoding
 * or parse failure.
 */
#include "ClientCommon/Jwt.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QStringList>

namespace Jwt {

std::optional<QJsonObject> payload(const QString& token) {
    const QStringList parts = token.split(QLatin1Char('.'));
    // An empty string splits into one part and "a.b.c.d" into four; both are refused.
    if (parts.size() != 3)
        return std::nullopt;
    return decodePart(parts[1]);
}

std::optional<QJsonObject> decodePart(QStringView part) {
    // toLatin1 turns characters outside Latin-1 into '?', which the strict decoder refuses as well.
    const auto bytes = QByteArray::fromBase64Encoding(
        part.toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    // The decoding result converts to false when the strict decoder hit invalid input.
    if (!bytes)
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(*bytes, &error);
    // Valid JSON that is an array or a scalar is refused too.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

} // namespace Jwt
