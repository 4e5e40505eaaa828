#include "Quillsong/engine/HotkeyManager.h"
#include "Support/FakeKeyTap.h"
#include "Support/VirtualScheduler.h"

#include <QStringList>
#include <gtest/gtest.h>
#include <utility>
#include <vector>

namespace {

using Verdict = KeyTap::Verdict;
using Call = std::pair<HotkeyBinding, HotkeyEvent>;
constexpr int KeyA = 0; // any key other than §

struct HotkeyFixture : ::testing::Test {
    VirtualScheduler scheduler;
    FakeKeyTapFactory taps;
    std::vector<Call> calls;
    std::unique_ptr<HotkeyManager> manager = std::make_unique<HotkeyManager>(
        taps.factory(), scheduler, [this](HotkeyBinding b, HotkeyEvent e) { calls.emplace_back(b, e); });

    FakeKeyTap& startedTap() {
        EXPECT_TRUE(manager->start());
        return *taps.newest();
    }
    std::vector<Call> drain() {
        scheduler.runUntilIdle();
        return std::exchange(calls, {});
    }
};

const Call Pressed{HotkeyBinding::compressPrompt, HotkeyEvent::pressed};
const Call Released{HotkeyBinding::compressPrompt, HotkeyEvent::released};

} // namespace

TEST_F(HotkeyFixture, AHoldWithRepeatsReportsOnePressAndOneReleaseAndSwallowsEverything) {
    FakeKeyTap& tap = startedTap();
    EXPECT_EQ(tap.keyDown(), Verdict::Swallow);
    // Reported in a later turn of the main loop, never from inside the tap callback.
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(manager->isSectionDown());
    EXPECT_EQ(manager->activeBinding(), HotkeyBinding::compressPrompt);
    EXPECT_EQ(drain(), std::vector<Call>{Pressed});

    for (int i = 0; i < 25; ++i)
        EXPECT_EQ(tap.keyDown(), Verdict::Swallow);
    EXPECT_EQ(drain(), std::vector<Call>{});

    EXPECT_EQ(tap.keyUp(), Verdict::Swallow);
    EXPECT_FALSE(manager->isSectionDown());
    EXPECT_EQ(manager->activeBinding(), std::nullopt);
    EXPECT_EQ(drain(), std::vector<Call>{Released});
}

// The time of the press that began the hold, for a window shown in answer to it: neither its repeats nor its
// release change it, nor a marked § of our own; the next hold's press does.
TEST_F(HotkeyFixture, ThePressTimeIsThatOfThePressThatBeganTheHold) {
    FakeKeyTap& tap = startedTap();
    const auto at = [](KeyTapEvent::Type type, std::uint64_t time, std::uint64_t userData = 0) {
        return KeyTapEvent{
            .type = type, .keyCode = KeyTap::SectionKeyCode, .userData = userData, .time = time};
    };
    EXPECT_EQ(manager->pressTime(), 0u);
    tap.deliver(at(KeyTapEvent::Type::KeyDown, 1000));
    tap.deliver(at(KeyTapEvent::Type::KeyDown, 1033)); // an auto-repeat
    tap.deliver(at(KeyTapEvent::Type::KeyUp, 1400));
    EXPECT_EQ(manager->pressTime(), 1000u);
    tap.deliver(at(KeyTapEvent::Type::KeyDown, 1500, SyntheticEventMarker));
    EXPECT_EQ(manager->pressTime(), 1000u);
    tap.deliver(at(KeyTapEvent::Type::KeyDown, 2000));
    EXPECT_EQ(manager->pressTime(), 2000u);
    EXPECT_EQ(drain(), (std::vector<Call>{Pressed, Released, Pressed}));
}

TEST_F(HotkeyFixture, ModifiersMakeNoDifference) {
    FakeKeyTap& tap = startedTap();
    for (unsigned modifiers : {unsigned(KeyTapEvent::Shift), unsigned(KeyTapEvent::Option),
                               unsigned(KeyTapEvent::Command), KeyTapEvent::Control | KeyTapEvent::Shift}) {
        SCOPED_TRACE(modifiers);
        EXPECT_EQ(tap.keyDown(KeyTap::SectionKeyCode, modifiers), Verdict::Swallow);
        // The modifier may already be let go before § is.
        EXPECT_EQ(tap.keyUp(KeyTap::SectionKeyCode, 0), Verdict::Swallow);
        EXPECT_EQ(drain(), (std::vector<Call>{Pressed, Released}));
    }
}

TEST_F(HotkeyFixture, AReleaseWithoutAPressIsSwallowedAndReportsNothing) {
    FakeKeyTap& tap = startedTap();
    EXPECT_EQ(tap.keyUp(), Verdict::Swallow);
    EXPECT_FALSE(manager->isSectionDown());
    EXPECT_EQ(drain(), std::vector<Call>{});
}

TEST_F(HotkeyFixture, OtherKeysAndOurOwnKeystrokesPassAndChangeNothing) {
    FakeKeyTap& tap = startedTap();
    EXPECT_EQ(tap.keyDown(KeyA), Verdict::Pass);
    EXPECT_EQ(tap.keyUp(KeyA), Verdict::Pass);
    // A synthetic § (it carries the marker) goes to the focused application.
    EXPECT_EQ(tap.keyDown(KeyTap::SectionKeyCode, 0, SyntheticEventMarker), Verdict::Pass);
    EXPECT_FALSE(manager->isSectionDown());
    EXPECT_EQ(tap.keyUp(KeyTap::SectionKeyCode, 0, SyntheticEventMarker), Verdict::Pass);

    // While § is held, other keys and marked § events still pass and the hold goes on.
    EXPECT_EQ(tap.keyDown(), Verdict::Swallow);
    EXPECT_EQ(tap.keyDown(KeyA, KeyTapEvent::Shift), Verdict::Pass);
    EXPECT_EQ(tap.keyUp(KeyA), Verdict::Pass);
    EXPECT_EQ(tap.keyUp(KeyTap::SectionKeyCode, 0, SyntheticEventMarker), Verdict::Pass);
    EXPECT_TRUE(manager->isSectionDown());
    EXPECT_EQ(tap.keyUp(), Verdict::Swallow);
    EXPECT_EQ(drain(), (std::vector<Call>{Pressed, Released}));
}

TEST_F(HotkeyFixture, ReEnablingAfterTheSystemDisabledTheTapChangesNoState) {
    FakeKeyTap& tap = startedTap();
    EXPECT_EQ(tap.keyDown(), Verdict::Swallow);
    for (auto type : {KeyTapEvent::Type::DisabledByTimeout, KeyTapEvent::Type::DisabledByUserInput})
        EXPECT_EQ(tap.deliver({type, 0, 0, 0}), Verdict::Pass);
    EXPECT_EQ(tap.enableCount, 2);
    EXPECT_TRUE(manager->isSectionDown());
    EXPECT_EQ(manager->activeBinding(), HotkeyBinding::compressPrompt);
    EXPECT_EQ(drain(), std::vector<Call>{Pressed});

    // The release was lost while the tap was off: the next press changes nothing, its release ends the hold.
    EXPECT_EQ(tap.keyDown(), Verdict::Swallow);
    EXPECT_EQ(drain(), std::vector<Call>{});
    EXPECT_EQ(tap.keyUp(), Verdict::Swallow);
    EXPECT_EQ(drain(), std::vector<Call>{Released});
}

TEST_F(HotkeyFixture, ARefusedTapIsDroppedAndTheManagerStaysInertAndSaysWhy) {
    taps.state().refuseStart = true;
    taps.state().refusal = {QStringLiteral("the keyboard layout has no § key"), false};
    EXPECT_FALSE(manager->start());
    EXPECT_FALSE(manager->isStarted());
    EXPECT_EQ(taps.state().created, 1);
    EXPECT_EQ(taps.state().alive, 0);
    EXPECT_FALSE(manager->isSectionDown());
    EXPECT_EQ(manager->activeBinding(), std::nullopt);
    EXPECT_EQ(manager->refusal().reason, QStringLiteral("the keyboard layout has no § key"));
    EXPECT_FALSE(manager->refusal().permission);
}

TEST_F(HotkeyFixture, TheKeyLostAndRegainedIsToldInALaterTurn) {
    QStringList told;
    manager->onAvailabilityChange = [&](const QString& reason) { told.append(reason); };
    FakeKeyTap& tap = startedTap();
    tap.onAvailabilityChange(QStringLiteral("the keyboard layout has no § key"));
    tap.onAvailabilityChange({});
    EXPECT_TRUE(told.isEmpty());
    scheduler.runUntilIdle();
    EXPECT_EQ(told, (QStringList{QStringLiteral("the keyboard layout has no § key"), QString()}));
}

TEST_F(HotkeyFixture, ReportsQueuedBeforeTheManagerGoesStillReachTheHandler) {
    FakeKeyTap& tap = startedTap();
    tap.keyDown();
    tap.keyUp();
    manager.reset();
    // The tap went with its manager, so no callback can reach a destroyed manager.
    EXPECT_EQ(taps.state().alive, 0);
    EXPECT_EQ(drain(), (std::vector<Call>{Pressed, Released}));
}
