#include "Platform/linux/UnixQuitSignals.h"

#include "Support/Desktop.h"

#include <QStringList>
#include <csignal>
#include <gtest/gtest.h>

namespace {

using Handler = void (*)(int);

struct SignalCase {
    const char* name;
    int number;
    bool ignoredAtStart;
    int sent;          // how many times the signal is sent
    QStringList quits; // what reaches the program, SIGTERM sent after it included
};

void PrintTo(const SignalCase& c, std::ostream* os) {
    *os << c.name << (c.ignoredAtStart ? " ignored at start" : "");
}

class UnixQuitSignalsTest : public ::testing::TestWithParam<SignalCase> {
protected:
    static void setDisposition(int number, Handler handler) {
        struct sigaction action {};
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        ASSERT_EQ(::sigaction(number, &action, nullptr), 0);
    }
    static Handler disposition(int number) {
        struct sigaction action {};
        ::sigaction(number, nullptr, &action);
        return action.sa_handler;
    }
    void TearDown() override {
        for (int number : {SIGTERM, SIGINT, SIGHUP})
            setDisposition(number, SIG_DFL);
    }
};

// The signal is sent to this process itself; a SIGTERM follows, so that what the first one did (or did not
// do) has reached the program once the SIGTERM has.
TEST_P(UnixQuitSignalsTest, QuitsOnceOrStaysIgnoredAsAtStart) {
    const SignalCase& c = GetParam();
    const Handler atStart = c.ignoredAtStart ? SIG_IGN : SIG_DFL;
    setDisposition(c.number, atStart);
    {
        QStringList quits;
        UnixQuitSignals quitSignals([&](const char* name) { quits << QLatin1String(name); });
        for (int i = 0; i < c.sent; ++i) {
            ASSERT_EQ(::raise(c.number), 0);
        }
        if (c.number != SIGTERM) {
            ASSERT_EQ(::raise(SIGTERM), 0);
        }
        ASSERT_TRUE(waitUntil([&] { return quits.contains(QStringLiteral("SIGTERM")); }));
        EXPECT_EQ(quits, c.quits);
        // SIGTERM and SIGINT are taken once: the same signal again while the shutdown hangs ends the program
        // the default way.
        if (c.number != SIGHUP) {
            EXPECT_EQ(disposition(c.number), c.quits.contains(QLatin1String(c.name)) ? SIG_DFL : SIG_IGN);
        }
    }
    EXPECT_EQ(disposition(c.number), atStart);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnixQuitSignalsTest,
    ::testing::Values(SignalCase{"SIGTERM", SIGTERM, false, 1, {"SIGTERM"}},
                      SignalCase{"SIGINT", SIGINT, false, 1, {"SIGINT", "SIGTERM"}},
                      // A closing terminal hangs up twice; the second must not cut the shutdown short.
                      SignalCase{"SIGHUP", SIGHUP, false, 2, {"SIGHUP", "SIGHUP", "SIGTERM"}},
                      // nohup, a script's `&`: the program outlives the terminal and the interrupt.
                      SignalCase{"SIGHUP", SIGHUP, true, 2, {"SIGTERM"}},
                      SignalCase{"SIGINT", SIGINT, true, 1, {"SIGTERM"}},
                      // Sessions and service managers end programs with SIGTERM whatever they inherited.
                      SignalCase{"SIGTERM", SIGTERM, true, 1, {"SIGTERM"}}),
    [](const auto& info) {
        return std::string(info.param.name) + (info.param.ignoredAtStart ? "IgnoredAtStart" : "");
    });

} // namespace
