/*
 * Checks which URLs TransportSafety accepts (https with a host, or http only to a loopback host)
 * and how an accepted URL maps to its WebSocket form.
 */
#include "ClientCommon/TransportSafety.h"

#include <gtest/gtest.h>

namespace {

TEST(TransportSafety, OnlyHttpsOrLoopbackHttp) {
    const std::pair<const char*, bool> cases[] = {
        {"https://happy-otter-123.convex.cloud", true},
        {"HTTPS://pay.example.com/checkout?x=1", true},
        {"http://127.0.0.1:3210", true},
        {"http://127.8.9.10:3210", true},
        {"http://[::1]:3210", true},
        {"http://localhost:3210", true},
        {"http://LOCALHOST", true},
        {"http://happy-otter-123.convex.cloud", false},
        {"http://10.0.0.5:3210", false},
        {"http://127.0.0.1.example.com", false},
        {"ws://127.0.0.1:3210", false},
        {"wss://happy-otter-123.convex.cloud", false},
        {"ftp://127.0.0.1/file", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"https://", false},
        {"", false},
    };
    for (const auto& [url, allowed] : cases)
        EXPECT_EQ(TransportSafety::isSecureOrLoopback(QUrl(QString::fromLatin1(url))), allowed) << url;
}

TEST(TransportSafety, WebSocketUrlFollowsTheSameRule) {
    // https becomes wss and http becomes ws, with path and query kept. A refused URL maps to an
    // empty URL, whose string is empty.
    const std::pair<const char*, const char*> cases[] = {
        {"https://happy-otter-123.convex.cloud/base?x=1", "wss://happy-otter-123.convex.cloud/base?x=1"},
        {"http://127.0.0.1:3210", "ws://127.0.0.1:3210"},
        {"http://[::1]:3210/", "ws://[::1]:3210/"},
        {"http://localhost:3210", "ws://localhost:3210"},
        {"http://happy-otter-123.convex.cloud", ""},
        {"ws://127.0.0.1:3210", ""},
        {"wss://happy-otter-123.convex.cloud", ""},
        {"https://", ""},
    };
    for (const auto& [url, socket] : cases)
        EXPECT_EQ(TransportSafety::webSocketUrl(QUrl(QString::fromLatin1(url))).toString(),
                  QString::fromLatin1(socket))
            << url;
}

} // namespace
