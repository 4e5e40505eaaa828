/*
 * Resolves each endpoint once through env and keeps it in a function-local static, so later calls
 * return that first result.
 */
#include "Quillsong/backend/Config.h"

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
    // An unset variable and one set to an empty string both read as empty, so both give the
    // fallback.
    const QString value = qEnvironmentVariable(name);
    return value.isEmpty() ? fallback : value;
}

} // namespace QuillsongConfig
