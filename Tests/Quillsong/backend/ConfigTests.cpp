/*
 * Checks how QuillsongConfig picks its settings: env gives the variable's value, or the fallback
 * when the variable is unset or empty. The deployment URL and the publishable key fall back to the
 * built-in macros and keep the first value they read for the rest of the process.
 */
#include "Quillsong/backend/Config.h"

#include "Support/ScopedEnvironment.h"

#include <gtest/gtest.h>

namespace {

// Only unset and empty fall back; any other value, even a single space, comes back untrimmed.
TEST(QuillsongConfig, EnvironmentValueOrTheBuiltInOne) {
    struct Case {
        std::optional<QByteArray> value; // none: unset
        QString expected;
    };
    const Case cases[] = {
        {std::nullopt, QStringLiteral("fallback")},
        {QByteArray(""), QStringLiteral("fallback")},
        {QByteArray("https://happy-otter-123.convex.cloud"),
         QStringLiteral("https://happy-otter-123.convex.cloud")},
        {QByteArray(" "), QStringLiteral(" ")},
    };
    ScopedEnvironment environment;
    for (const Case& c : cases) {
        if (c.value)
            environment.set("QUILLSONG_TEST_SETTING", *c.value);
        else
            environment.unset("QUILLSONG_TEST_SETTING");
        // Streaming the raw value names the failing case in the report.
        EXPECT_EQ(QuillsongConfig::env("QUILLSONG_TEST_SETTING", QStringLiteral("fallback")), c.expected)
            << (c.value ? c.value->constData() : "(unset)");
    }
}

TEST(QuillsongConfig, EmptyVariablesGiveTheBuiltInValuesReadOnce) {
    ScopedEnvironment environment;
    environment.set("QUILLSONG_CONVEX_URL", "");
    environment.set("QUILLSONG_CLERK_PK", "");
    // This must be the first read in the process, since an earlier read would already have fixed
    // the value.
    EXPECT_EQ(QuillsongConfig::convexDeploymentURL(), QStringLiteral(QUILLSONG_DEFAULT_CONVEX_URL));
    EXPECT_EQ(QuillsongConfig::clerkPublishableKey(), QStringLiteral(QUILLSONG_DEFAULT_CLERK_PK));

    // Read once per process: a later change of the environment is not seen.
    environment.set("QUILLSONG_CONVEX_URL", "https://other.convex.cloud");
    environment.set("QUILLSONG_CLERK_PK", "pk_test_other");
    EXPECT_EQ(QuillsongConfig::convexDeploymentURL(), QStringLiteral(QUILLSONG_DEFAULT_CONVEX_URL));
    EXPECT_EQ(QuillsongConfig::clerkPublishableKey(), QStringLiteral(QUILLSONG_DEFAULT_CLERK_PK));
}

} // namespace
