#include "Quillsong/backend/Config.h"

#include <QHostAddress>
#include <QtGlobal>

namespace QuillsongConfig {

QString convexDeploymentURL() {
    static const QString value = env("QUILLSONG_CONVEX_URL", QStringLiteral(QUILLSONG_DEFAULT_CONVEX_URL));
    return value;
}

QString clerkPublishableKey() {
    static const QString value = env("QUILLSONG_CLERK_PK", QStringLiteral(QUILLSONG_DEFAULT_CLERK_PK));
    return value;
}

QString env(const char* name, const QString& fallback) {
    const QString value = qEnvironmentVariable(name);
    return value.isEmpty() ? fallback : value;
}

bool isLoopbackHost(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

bool isSecureOrLoopback(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("https") ||
           (scheme == QLatin1String("http") && isLoopbackHost(url.host()));
}

} // namespace QuillsongConfig
