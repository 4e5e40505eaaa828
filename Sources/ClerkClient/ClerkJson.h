#pragma once

#include <QJsonObject>
#include <QString>
#include <QUrl>

// Small readers of the Frontend API's JSON, shared by the sign-in client's files.
namespace ClerkJson {

inline QJsonObject objectAt(const QJsonObject& object, const char* key) {
    return object.value(QLatin1String(key)).toObject();
}
inline QString stringAt(const QJsonObject& object, const char* key) {
    return object.value(QLatin1String(key)).toString();
}
// A resource id as one path segment.
inline QString encodedId(const QString& id) {
    return QString::fromLatin1(QUrl::toPercentEncoding(id));
}

} // namespace ClerkJson
