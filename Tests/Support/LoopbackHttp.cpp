/*
 * Sends one request and processes events until the reply finishes, so a test can run the exchange
 * like a plain function call against a local server. Redirects are handled manually, so a
 * redirect's status and Location header reach the test instead of being followed.
 */
#include "Support/LoopbackHttp.h"

#include "Support/Desktop.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

HttpAnswer httpExchange(QNetworkAccessManager& network, const QByteArray& method, const QString& url,
                        const QByteArray& body, const QByteArray& contentType,
                        const std::function<void()>& eachTurn) {
    QNetworkRequest request{QUrl(url)};
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // The content type is set only when there is a body.
    if (!body.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    QNetworkReply* reply = network.sendCustomRequest(request, method, body);
    // On a 10-second timeout the failure is recorded but the function carries on, reading whatever
    // the unfinished reply holds, with a status of 0 when none arrived.
    EXPECT_TRUE(waitUntil([&] { return reply->isFinished(); }, 10000, eachTurn))
        << method.constData() << ' ' << url.toStdString();
    HttpAnswer answer{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll(),
                      reply->rawHeader("Location")};
    // The reply is freed on a later event-loop turn, after the answer has been copied out.
    reply->deleteLater();
    return answer;
}
