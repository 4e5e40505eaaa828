#include "Support/QmlTesting.h"

#include <QApplication>
#include <cstring>
#include <gtest/gtest.h>

// Every test executable runs inside a QApplication so that Qt objects, queued calls and timers work.
int main(int argc, char* argv[]) {
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS(); // listing needs no display
    // Without a display (a desktop test run outside the test desktop) Qt would abort; offscreen keeps it
    // alive and the desktop tests skip themselves.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication app(argc, argv);
    failTestsOnQmlWarnings();
    return RUN_ALL_TESTS();
}
