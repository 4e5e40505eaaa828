/*
 * Tests that PermissionsModel reads microphone and accessibility permission from fakes, refreshes
 * them on a one-second poll driven by a virtual scheduler, and routes each request to a system
 * prompt, a settings page or a plain refresh. The fixture holds the fakes, builds models from
 * references to them, and records every value each change signal carries, so tests can count
 * refreshes as well as read the flags. Time only moves when a test advances the scheduler, so
 * every poll tick and posted answer is deterministic. The last tests cover the process-wide
 * instance and the free Permissions helpers.
 */
#include "Platform/SystemLog.h"
#include "Quillsong/engine/Permissions.h"
#include "Quillsong/engine/PermissionsModel.h"
#include "Quillsong/interface/QmlViews.h"
#include "Support/FakeAccessibilityTrust.h"
#include "Support/FakeAppShell.h"
#include "Support/FakeMicrophoneAuthorization.h"
#include "Support/FakeSystemSettings.h"
#include "Support/VirtualScheduler.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

using namespace std::chrono_literals;
using Status = MicrophoneAuthorization::Status;
using Page = SystemSettings::PrivacyPage;

namespace {

// Each model is built from references to these fixture members, so every fake is declared before
// any model and outlives it.
class PermissionsModelTest : public ::testing::Test {
protected:
    // Connects both change signals before returning, so the values emitted during construction are
    // recorded too.
    std::unique_ptr<PermissionsModel> makeModel() {
        auto model = std::make_unique<PermissionsModel>(
            PermissionsModel::Parts{scheduler, shell, mic, trust, settings});
        QObject::connect(model.get(), &PermissionsModel::micGrantedChanged,
                         [this](bool v) { micSeen.append(v); });
        QObject::connect(model.get(), &PermissionsModel::accessibilityGrantedChanged,
                         [this](bool v) { trustSeen.append(v); });
        return model;
    }

    VirtualScheduler scheduler;
    FakeAppShell shell;
    FakeMicrophoneAuthorization mic;
    FakeAccessibilityTrust trust;
    FakeSystemSettings settings;
    // Every value emitted, in order and with repeats, so a refresh that changes nothing still
    // counts.
    QList<bool> micSeen, trustSeen;
};

} // namespace

TEST_F(PermissionsModelTest, CreationReadsBothPermissionsAtOnceWithoutAPrompt) {
    // Restricted with trust granted shows that the two flags are read independently and that only
    // Authorized makes micGranted true.
    const struct {
        Status status;
        bool trusted;
        bool micGranted;
    } cases[] = {{Status::Authorized, true, true},
                 {Status::Denied, false, false},
                 {Status::Restricted, true, false},
                 {Status::NotDetermined, false, false}};
    // A new model per case, so each case checks what construction reads without any poll or
    // request.
    for (const auto& c : cases) {
        mic.current = c.status;
        trust.trusted = c.trusted;
        auto model = makeModel();
        EXPECT_EQ(model->micGranted(), c.micGranted) << int(c.status);
        EXPECT_EQ(model->accessibilityGranted(), c.trusted);
    }
    // Construction checks trust without prompting, across all four cases.
    EXPECT_EQ(trust.prompts(), 0);
    EXPECT_EQ(scheduler.pendingTimers(), 0u); // no poll before startPolling()
}

TEST_F(PermissionsModelTest, AGrantInTheSettingsShowsAtTheNextPoll) {
    mic.current = Status::Denied;
    auto model = makeModel();
    model->startPolling();
    EXPECT_FALSE(model->micGranted());
    EXPECT_FALSE(model->accessibilityGranted());

    mic.current = Status::Authorized; // the user switches both on in the settings
    trust.trusted = true;
    // The first tick falls at exactly one second after startPolling: at 999 ms nothing has been
    // re-read yet.
    scheduler.advance(999ms);
    EXPECT_FALSE(model->micGranted());
    scheduler.advance(1ms);
    EXPECT_TRUE(model->micGranted());
    EXPECT_TRUE(model->accessibilityGranted());

    mic.current = Status::Denied; // and off again
    scheduler.advance(1s);
    EXPECT_FALSE(model->micGranted());
    EXPECT_EQ(trust.prompts(), 0);
}

// Four values each: one from startPolling's immediate refresh and one per tick at 1 s, 2 s and 3
// s.
TEST_F(PermissionsModelTest, EveryRefreshNotifiesAlsoWhenNothingChanged) {
    mic.current = Status::Authorized;
    trust.trusted = true;
    auto model = makeModel();
    model->startPolling(); // one refresh
    scheduler.advance(3s); // three more
    EXPECT_EQ(micSeen, QList<bool>({true, true, true, true}));
    EXPECT_EQ(trustSeen, QList<bool>({true, true, true, true}));
}

// Two values after the two calls show that each call refreshes; the single pending timer shows
// that the second call adds no second poll.
TEST_F(PermissionsModelTest, ASecondStartPollingRefreshesButMakesNoSecondTimer) {
    auto model = makeModel();
    model->startPolling();
    model->startPolling();
    EXPECT_EQ(scheduler.pendingTimers(), 1u);
    EXPECT_EQ(micSeen.size(), 2);
    scheduler.advance(1s);
    EXPECT_EQ(micSeen.size(), 3); // one tick, one refresh
}

// Destroying the model halfway through the period removes its timer, so the later advance fires
// nothing.
TEST_F(PermissionsModelTest, ThePollEndsWithTheModel) {
    auto model = makeModel();
    model->startPolling();
    scheduler.advance(500ms);
    model.reset();
    scheduler.advance(3s);
    EXPECT_EQ(scheduler.pendingTimers(), 0u);
}

// Cleared after construction, so the single recorded value comes from the request's own refresh.
TEST_F(PermissionsModelTest, RequestMicrophoneWhenAlreadyAuthorizedOnlyActivatesAndRefreshes) {
    mic.current = Status::Authorized;
    auto model = makeModel();
    micSeen.clear();
    model->requestMicrophone();
    EXPECT_EQ(shell.activations, 1);
    EXPECT_EQ(micSeen, QList<bool>({true}));
    EXPECT_EQ(mic.requests, 0);
    EXPECT_TRUE(settings.opened.isEmpty());
}

// The scheduler is drained before checking, so the page is counted whether it opens at once or
// through a posted task.
TEST_F(PermissionsModelTest, RequestMicrophoneWhenDeniedOrRestrictedShowsTheMicrophonePage) {
    for (Status status : {Status::Denied, Status::Restricted}) {
        mic.current = status;
        settings.opened.clear();
        auto model = makeModel();
        micSeen.clear();
        model->requestMicrophone();
        scheduler.runUntilIdle();
        EXPECT_EQ(settings.opened, QList<Page>({Page::Microphone})) << int(status);
        EXPECT_EQ(mic.requests, 0);
        EXPECT_TRUE(micSeen.isEmpty()); // no refresh: the poll sees the user's change
    }
    // One activation per loop pass, one pass per status.
    EXPECT_EQ(shell.activations, 2);
}

// The prompt is left pending in the fake until answer() is called, which stands for the user's
// reply.
TEST_F(PermissionsModelTest, RequestMicrophoneAsksWhenUndeterminedAndRefreshesOnTheAnswer) {
    for (bool granted : {true, false}) {
        mic.current = Status::NotDetermined;
        auto model = makeModel();
        model->requestMicrophone();
        EXPECT_EQ(mic.pending.size(), 1);
        EXPECT_TRUE(settings.opened.isEmpty());

        micSeen.clear();
        // The answer reaches the model only through the scheduler, so nothing is seen until
        // runUntilIdle.
        mic.answer(granted); // the user answers, some time later
        EXPECT_TRUE(micSeen.isEmpty()) << "the answer is delivered as a posted block";
        scheduler.runUntilIdle();
        EXPECT_EQ(micSeen, QList<bool>({granted}));
        EXPECT_EQ(model->micGranted(), granted);
    }
    EXPECT_EQ(shell.activations, 2);
}

// The pending answer is delivered after the model is destroyed; the test passes if that delivery
// neither crashes nor touches the freed model.
TEST_F(PermissionsModelTest, AnAnswerAfterTheModelIsGoneDoesNothing) {
    auto model = makeModel();
    model->requestMicrophone();
    model.reset();
    mic.answer(true);
    scheduler.runUntilIdle();
    SUCCEED();
}

// Unlike the microphone, accessibility prompts even when already trusted, and nothing is refreshed
// or activated; the poll is left to notice the change.
TEST_F(PermissionsModelTest, RequestAccessibilityPromptsAndShowsThePageEvenWhenTrusted) {
    for (bool trusted : {false, true}) {
        trust.trusted = trusted;
        trust.questions.clear();
        settings.opened.clear();
        auto model = makeModel();
        trustSeen.clear();
        model->requestAccessibility();
        scheduler.runUntilIdle();
        EXPECT_EQ(trust.questions, QList<bool>({false, true})); // creation's read, then the prompt
        EXPECT_EQ(settings.opened, QList<Page>({Page::Accessibility}));
        EXPECT_TRUE(trustSeen.isEmpty());
    }
    EXPECT_EQ(shell.activations, 0);
}

// Binds a small QML object to the model so the change signals drive its step property through each
// value of the property chain.
TEST_F(PermissionsModelTest, QmlBindingsFollowTheFlags) {
    auto model = makeModel();
    QQmlComponent component(&QmlViews::engine());
    component.setData("import QtQuick\nQtObject {\n  required property QtObject perms\n"
                      "  property string step: !perms.micGranted ? \"microphone\""
                      " : !perms.accessibilityGranted ? \"accessibility\" : \"welcome\"\n}",
                      QUrl(QStringLiteral("qrc:/PermissionsTests.qml")));
    std::unique_ptr<QObject> view(
        component.createWithInitialProperties({{"perms", QVariant::fromValue<QObject*>(model.get())}}));
    ASSERT_TRUE(view) << component.errorString().toStdString();
    EXPECT_EQ(view->property("step").toString(), "microphone");
    // Polling has to be running: the flags change only on the fake, and the view sees them after
    // the next tick.
    model->startPolling();
    mic.current = Status::Authorized;
    scheduler.advance(1s);
    EXPECT_EQ(view->property("step").toString(), "accessibility");
    trust.trusted = true;
    scheduler.advance(1s);
    EXPECT_EQ(view->property("step").toString(), "welcome");
}

// install keeps references to the parts, so they are function-local statics that live for the
// whole process.
TEST(PermissionsModelShared, IsOneInstanceMadeFromTheInstalledParts) {
    // Process-wide and never destroyed, like the parts given to it.
    static VirtualScheduler scheduler;
    static FakeAppShell shell;
    static FakeMicrophoneAuthorization mic;
    static FakeAccessibilityTrust trust;
    static FakeSystemSettings settings;
    mic.current = Status::Authorized;
    trust.trusted = true;
    PermissionsModel::install({scheduler, shell, mic, trust, settings});
    PermissionsModel& shared = PermissionsModel::shared();
    // Repeated calls return the same object, and it already reflects the fakes' state at the time
    // it was built.
    EXPECT_EQ(&shared, &PermissionsModel::shared());
    EXPECT_TRUE(shared.micGranted());
    EXPECT_TRUE(shared.accessibilityGranted());
}

// Both Denied and Restricted map to "denied"; only NotDetermined maps to "undetermined".
TEST(Permissions, RestrictedCountsAsDeniedAndOnlyNotDeterminedIsUndetermined) {
    const std::pair<Status, const char*> cases[] = {{Status::Authorized, "authorized"},
                                                    {Status::Denied, "denied"},
                                                    {Status::Restricted, "denied"},
                                                    {Status::NotDetermined, "undetermined"}};
    for (const auto& [status, name] : cases)
        EXPECT_EQ(Permissions::name(Permissions::microphonePermission(status)), name);
}

// A reply arriving on a system thread must not call the callback there: the callback runs only
// once the scheduler's queue is drained.
TEST(Permissions, TheAnswerFromAnotherThreadArrivesOnTheMainQueue) {
    VirtualScheduler scheduler;
    FakeMicrophoneAuthorization mic;
    std::optional<bool> answer;
    Permissions::requestMicrophone(mic, scheduler, [&](bool granted) { answer = granted; });
    ASSERT_EQ(mic.pending.size(), 1);
    // Joined before checking, so the answer has certainly been given, yet the callback has not
    // run.
    std::thread system([&] { mic.answer(true); });
    system.join();
    EXPECT_FALSE(answer);
    scheduler.runUntilIdle();
    EXPECT_EQ(answer, std::optional(true));
}
