#include "ClientCommon/RetryAfter.h"

#include <QString>
#include <algorithm>

namespace RetryAfter {

std::optional<std::chrono::seconds> parse(QByteArrayView value, const QDateTime& now) {
    constexpr qint64 most = 1'000'000'000;
    const QByteArrayView text = value.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    if (std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        // Digits only, so the one way toLongLong fails is an overflow.
        bool ok = false;
        const qint64 seconds = text.toLongLong(&ok);
        return std::chrono::seconds(ok ? std::min(seconds, most) : most);
    }
    // The HTTP date ("Wed, 21 Oct 2015 07:28:00 GMT"); Qt reads it as a mail date, which spells the zone as
    // an offset. The two obsolete date forms HTTP still allows are not read.
    QString date = QString::fromLatin1(text);
    if (date.endsWith(QLatin1String(" GMT")))
        date = date.chopped(3) + QLatin1String("+0000");
    const QDateTime when = QDateTime::fromString(date, Qt::RFC2822Date);
    if (!when.isValid())
        return std::nullopt;
    return std::chrono::seconds(std::clamp<qint64>(now.secsTo(when), 0, most));
}

} // namespace RetryAfter
