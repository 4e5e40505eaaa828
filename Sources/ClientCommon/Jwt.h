#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringView>
#include <optional>

// Reading the claims of a JWT without checking its signature: the clients use them only to time a refresh
// or a cache, and to log which audience a token is for. Never a basis for trust.
namespace Jwt {

// The payload of a compact JWT (three dot-separated parts): the JSON object in its middle part. None when
// the token has another shape, the part is not base64url, or it does not hold a JSON object.
std::optional<QJsonObject> payload(const QString& token);

// One base64url part (padding optional) holding a JSON object.
std::optional<QJsonObject> decodePart(QStringView part);

} // namespace Jwt
