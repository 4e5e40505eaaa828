#pragma once

#include <QString>
#include <QUrl>

// Where a token, a client token or a sign-in page may travel: over TLS to any host, or in the clear only to
// this machine (the development backend and the tests run on loopback).
namespace TransportSafety {

// localhost, 127.0.0.0/8 or ::1.
bool isLoopbackHost(const QString& host);

// An https URL with a host, or an http URL whose host is a loopback address.
bool isSecureOrLoopback(const QUrl& url);

// The WebSocket URL of an allowed http(s) URL: https becomes wss, loopback http becomes ws. Empty when the
// URL is not allowed.
QUrl webSocketUrl(const QUrl& url);

} // namespace TransportSafety
