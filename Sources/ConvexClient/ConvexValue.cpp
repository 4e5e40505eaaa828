/*
 * Checks the program's arguments before they are sent and decodes values that come back from the
 * deployment, with both directions sharing the same field-name and array-length limits and a depth
 * bound on their recursion. checkValue and decodeAt walk a JSON tree depth-first and stop at the
 * first problem. decodeAt also turns single-key "$" objects into plain JSON values, reading their
 * payload through strictBase64. Timestamps go through the same strict base64 reader and are always
 * 8 little-endian bytes.
 */
#include "ConvexClient/ConvexValue.h"

#include <QJsonArray>
#include <QtEndian>
#include <cmath>
#include <cstring>
#include <limits>

namespace ConvexValue {
namespace {

// Applies both to arguments going out and to arrays coming back, so a value passes in either
// direction under the same bound.
constexpr int MaxArrayLength = 8192;
constexpr int MaxFieldNameLength = 1024;
// Deeper than any value the program exchanges; bounds the recursion on hostile input.
constexpr int MaxDepth = 64;

// Returns the reason a field name is refused, or nothing when it is accepted; both argument
// checking and decoding call it.
std::optional<QString> checkFieldName(const QString& key) {
    if (key.startsWith(QLatin1Char('$')))
        return QStringLiteral("field name \"%1\" starts with '$'").arg(key);
    // Length is counted in UTF-16 units of the QString.
    if (key.size() > MaxFieldNameLength)
        return QStringLiteral("field name is longer than %1 characters").arg(MaxFieldNameLength);
    for (QChar c : key) {
        // Only 0x20 to 0x7e is allowed: a space passes, while a tab or any non-ASCII letter is
        // refused.
        if (c.unicode() < 0x20 || c.unicode() > 0x7e)
            return QStringLiteral("field name \"%1\" has a character outside printable ASCII").arg(key);
    }
    return std::nullopt;
}

// Depth counts nesting from the top value at 0; a scalar at depth 65 is refused before its type is
// looked at.
std::optional<QString> checkValue(const QJsonValue& value, int depth) {
    if (depth > MaxDepth)
        return QStringLiteral("value is nested too deeply");
    if (value.isArray()) {
        const QJsonArray array = value.toArray();
        if (array.size() > MaxArrayLength)
            return QStringLiteral("array has more than %1 elements").arg(MaxArrayLength);
        for (const QJsonValue& item : array) {
            if (auto problem = checkValue(item, depth + 1))
                return problem;
        }
    } else if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (auto problem = checkFieldName(it.key()))
                return problem;
            if (auto problem = checkValue(it.value(), depth + 1))
                return problem;
        }
    } else if (value.isUndefined()) {
        return QStringLiteral("undefined is not a value");
    }
    return std::nullopt;
}

// Standard base64 with padding, nothing else: the deployment writes exactly that.
std::optional<QByteArray> strictBase64(const QJsonValue& wire) {
    // The length check below needs whole groups of four: 8 bytes encode as 12 characters ending in
    // one '='.
    if (!wire.isString())
        return std::nullopt;
    const QByteArray text = wire.toString().toLatin1();
    if (text.size() % 4 != 0)
        return std::nullopt;
    int padding = 0;
    for (int i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (c == '=') {
            // '=' may stand only in the last two places, so for "QQ==" (size 4) positions 2 and 3
            // pass and a '=' at 1 fails.
            if (i < text.size() - 2)
                return std::nullopt;
            ++padding;
        } else if (padding > 0 || !(alnum || c == '+' || c == '/')) {
            return std::nullopt;
        }
    }
    auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

ConvexError decodeError(const QString& what) {
    return ConvexError{ConvexError::Kind::Decode, QStringLiteral("Malformed value from the deployment: %1").arg(what)};
}

// Scalars pass unchanged, arrays and ordinary objects are rebuilt element by element, and the
// first failure is returned as it is from whatever depth it came.
ConvexResult<QJsonValue> decodeAt(const QJsonValue& wire, int depth) {
    if (depth > MaxDepth)
        return decodeError(QStringLiteral("nested too deeply"));
    switch (wire.type()) {
    case QJsonValue::Null:
    case QJsonValue::Bool:
    case QJsonValue::Double:
    case QJsonValue::String:
        return wire;
    case QJsonValue::Undefined:
        return decodeError(QStringLiteral("undefined"));
    case QJsonValue::Array: {
        const QJsonArray array = wire.toArray();
        if (array.size() > MaxArrayLength)
            return decodeError(QStringLiteral("array too long"));
        QJsonArray out;
        for (const QJsonValue& item : array) {
            auto decoded = decodeAt(item, depth + 1);
            if (!decoded)
                return decoded;
            out.append(decoded.value());
        }
        return QJsonValue(out);
    }
    case QJsonValue::Object:
        break;
    }
    const QJsonObject object = wire.toObject();
    // Only an object with exactly one key starting with '$' is special; a '$' key among other keys
    // falls through to the loop, where checkFieldName refuses it.
    if (object.size() == 1 && object.begin().key().startsWith(QLatin1Char('$'))) {
        const QString key = object.begin().key();
        const auto bytes = strictBase64(object.begin().value());
        if (!bytes)
            return decodeError(QStringLiteral("%1 is not base64").arg(key));
        if (key == QLatin1String("$bytes"))
            return QJsonValue(QString::fromLatin1(bytes->toBase64()));
        // Both $integer and $float must carry exactly one 64-bit word.
        if (bytes->size() != 8)
            return decodeError(QStringLiteral("%1 does not hold 8 bytes").arg(key));
        if (key == QLatin1String("$integer"))
            return QJsonValue(double(qFromLittleEndian<qint64>(bytes->constData())));
        if (key == QLatin1String("$float")) {
            const quint64 bits = qFromLittleEndian<quint64>(bytes->constData());
            double f;
            std::memcpy(&f, &bits, sizeof f);
            // Only NaN, the infinities and negative zero may travel as $float; any other double
            // has to come as a plain number.
            if (std::isfinite(f) && !(f == 0 && std::signbit(f)))
                return decodeError(QStringLiteral("$float holding an ordinary number"));
            return QJsonValue(f);
        }
        return decodeError(QStringLiteral("unknown special value %1").arg(key));
    }
    QJsonObject out;
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (auto problem = checkFieldName(it.key()))
            return decodeError(*problem);
        auto decoded = decodeAt(it.value(), depth + 1);
        if (!decoded)
            return decoded;
        out.insert(it.key(), decoded.value());
    }
    return QJsonValue(out);
}

} // namespace

// Wrapping the object as a value lets its top-level field names go through the same field-name
// check as nested ones.
std::optional<QString> checkArguments(const QJsonObject& args) { return checkValue(QJsonValue(args), 0); }

ConvexResult<QJsonValue> decode(const QJsonValue& wire) { return decodeAt(wire, 0); }

// Refuses anything that is not strict base64 or does not decode to exactly 8 bytes.
std::optional<quint64> decodeTimestamp(const QJsonValue& wire) {
    const auto bytes = strictBase64(wire);
    if (!bytes || bytes->size() != 8)
        return std::nullopt;
    return qFromLittleEndian<quint64>(bytes->constData());
}

QString encodeTimestamp(quint64 ts) {
    char bytes[8];
    qToLittleEndian<quint64>(ts, bytes);
    return QString::fromLatin1(QByteArray(bytes, 8).toBase64());
}

} // namespace ConvexValue
