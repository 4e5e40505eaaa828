/*
 * Decides whether a URL may carry credentials (https to any host, or http only to loopback) and
 * derives the matching ws/wss URL. webSocketUrl relies on isSecureOrLoopback, which relies on
 * isLoopbackHost.
 */
#include "ClientCommon/TransportSafety.h"

#include <QHostAddress>

namespace TransportSafety {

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
    // The scheme is lowercased so "HTTPS" passes; any other scheme is refused.
    return scheme == QLatin1String("https") ||
           (scheme == QLatin1String("http") && isLoopbackHost(url.host()));
}

QUrl webSocketUrl(const QUrl& url) {
    if (!isSecureOrLoopback(url))
        return {};
    QUrl socket = url;
    socket.setScheme(url.scheme().toLower() == QLatin1String("https") ? QStringLiteral("wss")
                                                                      : QStringLiteral("ws"));
    return socket;
}

} // namespace TransportSafety
