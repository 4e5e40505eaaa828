#pragma once

#include <QString>
#include <QUrl>

// Where the program finds its backend deployment and its sign-in service.
//
// Each setting comes from the environment when the variable is set to a non-empty value, otherwise from the
// value built in (CMake cache settings QUILLSONG_DEFAULT_CONVEX_URL / QUILLSONG_DEFAULT_CLERK_PK, by default
// the local development backend on 127.0.0.1). Each is read once, on first use, and kept for the life of the
// process: a later change of the environment has no effect.
namespace QuillsongConfig {

// QUILLSONG_CONVEX_URL: the Convex deployment's URL.
QString convexDeploymentURL();
// QUILLSONG_CLERK_PK: the Clerk publishable key.
QString clerkPublishableKey();

// The environment's value of `name` when it is present and not empty, otherwise `fallback`. Read at each
// call.
QString env(const char* name, const QString& fallback);

// Whether the program may talk to (or hand the desktop) this URL: https anywhere, plain http only to a
// loopback address (127.0.0.0/8, ::1, localhost), which is how development and tests run.
bool isSecureOrLoopback(const QUrl& url);
bool isLoopbackHost(const QString& host);

} // namespace QuillsongConfig
