/*
 * Checks that Backoff doubles its first delay per attempt up to a ceiling, can stop doubling after
 * a set count, and jitters a delay to between half and one and a half times its length.
 */
#include "ClientCommon/Backoff.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

TEST(Backoff, DoublesUpToTheCeiling) {
    const Backoff reconnect{1000ms, 16000ms};
    EXPECT_EQ(reconnect.delay(0), 1000ms);
    EXPECT_EQ(reconnect.delay(1), 2000ms);
    EXPECT_EQ(reconnect.delay(4), 16000ms);
    EXPECT_EQ(reconnect.delay(5), 16000ms);
    EXPECT_EQ(reconnect.delay(10000), 16000ms) << "a long run of failures stays at the ceiling";
    // A negative attempt count gives the first delay.
    EXPECT_EQ(reconnect.delay(-1), 1000ms);

    // A first delay above the ceiling is cut to it.
    EXPECT_EQ((Backoff{20000ms, 16000ms}.delay(0)), 16000ms);
}

TEST(Backoff, StopsDoublingAfterTheLimit) {
    const Backoff poll{100ms, 60000ms, 6};
    // With a doubling limit of 6, 100 ms grows to 6400 ms and stays there, well under the 60 s
    // ceiling.
    EXPECT_EQ(poll.delay(6), 6400ms);
    EXPECT_EQ(poll.delay(7), 6400ms);
    EXPECT_EQ(poll.delay(100), 6400ms);
}

TEST(Backoff, JitterSpansHalfToOneAndAHalf) {
    EXPECT_EQ(Backoff::jittered(1000ms, 0.0), 500ms);
    EXPECT_EQ(Backoff::jittered(1000ms, 0.5), 1000ms);
    EXPECT_EQ(Backoff::jittered(1000ms, 0.999), 1499ms);
}

} // namespace
