#pragma once

#include "ConvexClient/ConvexClient.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <optional>

// The deployment's value encoding ("Convex JSON") as far as this client needs it: checking the program's
// arguments before they are sent, decoding results, and the timestamps of the sync protocol.
namespace ConvexValue {

// Empty when args may be sent as they are; otherwise why not (a field name the deployment refuses, an
// array over its length limit, nesting too deep).
std::optional<QString> checkArguments(const QJsonObject& args);

// Decodes one value as it came from the deployment; a Decode error when it is not valid in the encoding.
ConvexResult<QJsonValue> decode(const QJsonValue& wire);

// Timestamps travel as the base64 of their 8 little-endian bytes.
std::optional<quint64> decodeTimestamp(const QJsonValue& wire);
QString encodeTimestamp(quint64 ts);

} // namespace ConvexValue
