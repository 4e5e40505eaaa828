#include "Quillsong/backend/Config.h"

#include <gtest/gtest.h>

namespace {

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
    for (const Case& c : cases) {
        if (c.value)
            qputenv("QUILLSONG_TEST_SETTING", *c.value);
        else
            qunsetenv("QUILLSONG_TEST_SETTING");
        EXPECT_EQ(QuillsongConfig::env("QUILLSONG_TEST_SETTING", QStringLiteral("fallback")), c.expected)
            << (c.value ? c.value->constData() : "(unset)");
    }
    qunsetenv("QUILLSONG_TEST_SETTING");
}

TEST(QuillsongConfig, EmptyVariablesGiveTheBuiltInValuesReadOnce) {
    qputenv("QUILLSONG_CONVEX_URL", "");
    qputenv("QUILLSONG_CLERK_PK", "");
    EXPECT_EQ(QuillsongConfig::convexDeploymentURL(), QStringLiteral(QUILLSONG_DEFAULT_CONVEX_URL));
    EXPECT_EQ(QuillsongConfig::clerkPublishableKey(), QStringLiteral(QUILLSONG_DEFAULT_CLERK_PK));

    // Read once per process: a later change of the environment is not seen.
    qputenv("QUILLSONG_CONVEX_URL", "https://other.convex.cloud");
    qputenv("QUILLSONG_CLERK_PK", "pk_test_other");
    EXPECT_EQ(QuillsongConfig::convexDeploymentURL(), QStringLiteral(QUILLSONG_DEFAULT_CONVEX_URL));
    EXPECT_EQ(QuillsongConfig::clerkPublishableKey(), QStringLiteral(QUILLSONG_DEFAULT_CLERK_PK));
    qunsetenv("QUILLSONG_CONVEX_URL");
    qunsetenv("QUILLSONG_CLERK_PK");
}

} // namespace
