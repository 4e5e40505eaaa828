/*
 * The parent puts the locale into each child's environment under childVariable, and childLocale
 * reads it back, so a process started normally sees it empty. rerunUnderLocales starts this same
 * executable with a gtest filter that names only the current test.
 */
#include "Support/LocaleChild.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

namespace {
const char* const childVariable = "QUILLSONG_TEST_CHILD_LOCALE";
} // namespace

QByteArray childLocale() {
    return qgetenv(childVariable);
}

void rerunUnderLocales(std::initializer_list<const char*> locales) {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const QString filter =
        QStringLiteral("--gtest_filter=%1.%2")
            .arg(QString::fromUtf8(test->test_suite_name()), QString::fromUtf8(test->name()));
    for (const char* locale : locales) {
        SCOPED_TRACE(locale);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // All three variables get the locale, and LANGUAGE is removed so the parent's language
        // list is not passed on to the child.
        for (const char* name : {"LC_ALL", "LC_NUMERIC", "LANG"})
            env.insert(QString::fromLatin1(name), QString::fromLatin1(locale));
        env.remove(QStringLiteral("LANGUAGE"));
        env.insert(QString::fromLatin1(childVariable), QString::fromLatin1(locale));
        QProcess child;
        child.setProcessEnvironment(env);
        // Merging stderr into stdout puts the child's whole log into the failure message.
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {filter});
        // ASSERT returns from the function, so a child that runs past 60 seconds stops the
        // remaining locales.
        ASSERT_TRUE(child.waitForFinished(60000));
        const QByteArray output = child.readAll();
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
        // An exit code of 0 alone would pass when the filter matched nothing, since gtest then
        // reports 0 tests passed; this check requires exactly one passed test.
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
    }
}
