/*
 * Checks that Result holds either a value or an error, that ok and the bool conversion tell which,
 * that value() lets the held value be changed, and that a default Result is an error.
 */
#include "ClientCommon/Result.h"

#include <QString>
#include <gtest/gtest.h>

namespace {

struct Failure {
    QString message;
};

TEST(Result, HoldsAValueOrAnError) {
    const Result<int, Failure> value = 7;
    ASSERT_TRUE(value.ok());
    EXPECT_TRUE(bool(value));
    EXPECT_EQ(value.value(), 7);

    const Result<int, Failure> error = Failure{QStringLiteral("no")};
    ASSERT_FALSE(error.ok());
    EXPECT_EQ(error.error().message, QStringLiteral("no"));

    Result<QString, Failure> mutableValue = QStringLiteral("a");
    mutableValue.value() += QStringLiteral("b");
    EXPECT_EQ(mutableValue.value(), QStringLiteral("ab"));
}

TEST(Result, ADefaultResultIsAnEmptyErrorNeverASuccess) {
    // The default error is a default Failure, so its message is empty.
    const Result<Done, Failure> unset;
    EXPECT_FALSE(unset.ok());
    EXPECT_TRUE(unset.error().message.isEmpty());
    EXPECT_TRUE((Result<Done, Failure>(Done{}).ok()));
}

} // namespace
