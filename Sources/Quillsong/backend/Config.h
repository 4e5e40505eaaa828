#pragma once

#include <QString>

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

} // namespace QuillsongConfig
