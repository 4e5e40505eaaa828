#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <functional>

class QNetworkAccessManager;

// One HTTP exchange with a local fake server, as a test plays the browser or reads a control channel.
struct HttpAnswer {
    int status = 0;
    QByteArray body;
    QByteArray location; // the Location header of a redirect (redirects are not followed)
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

// Sends the request and processes events (running eachTurn before every check) until the answer is in.
HttpAnswer httpExchange(QNetworkAccessManager& network, const QByteArray& method, const QString& url,
                        const QByteArray& body = {}, const QByteArray& contentType = "application/json",
                        const std::function<void()>& eachTurn = {});
