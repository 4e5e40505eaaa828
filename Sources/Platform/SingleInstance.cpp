#include "Platform/SingleInstance.h"

std::optional<QUrl> SingleInstance::callbackFromArguments(const QStringList& arguments,
                                                          const QString& scheme) {
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QUrl url(arguments[i], QUrl::StrictMode);
        if (url.isValid() && !scheme.isEmpty() && url.scheme().compare(scheme, Qt::CaseInsensitive) == 0)
            return url;
    }
    return std::nullopt;
}
