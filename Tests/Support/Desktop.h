#pragma once

#include <QGuiApplication>
#include <functional>
#include <gtest/gtest.h>

// Desktop tests need the test desktop (scripts/test-desktop): a real X display and the PulseAudio daemon.
#define QUILLSONG_REQUIRE_DESKTOP()                                                                             \
    do {                                                                                                       \
        if (QGuiApplication::platformName() != QLatin1String("xcb"))                                           \
            GTEST_SKIP() << "needs the test desktop (scripts/test-desktop start)";                            \
    } while (0)

// Processes events until condition holds or timeoutMs passes; returns the condition's last value. eachTurn,
// when given, runs before every check (for example to run a virtual scheduler's due blocks).
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 3000,
               const std::function<void()>& eachTurn = {});
