/*
 * An AppShell whose calls are counted or listed in public fields for the test to read, while its
 * answers come from fields the test sets. hasVisibleWindows reads visibleWindows, relaunch returns
 * relaunchSucceeds, and activationPolicy returns the last policy set, Regular until then.
 */
#pragma once

#include "Platform/AppShell.h"

// An application object whose windows are a count the test sets.
class FakeAppShell final : public AppShell {
public:
    void setActivationPolicy(ActivationPolicy policy) override {
        policy_ = policy;
        // Counts every call, including one that sets the policy already in force.
        ++policyChanges;
    }
    ActivationPolicy activationPolicy() const override { return policy_; }
    bool hasVisibleWindows() const override { return visibleWindows > 0; }
    void activate() override { ++activations; }
    void activateForInput(QWindow&, std::uint64_t inputTime) override { inputActivations.append(inputTime); }
    // Does nothing and records nothing.
    void disallowMinimising(QWindow&) override {}
    void terminate() override { ++terminations; }
    bool relaunch(const QStringList& arguments) override {
        relaunches.append(arguments);
        return relaunchSucceeds;
    }

    int visibleWindows = 0;
    int policyChanges = 0;
    int activations = 0;
    QList<std::uint64_t> inputActivations; // the input time of each activateForInput()
    int terminations = 0;
    QList<QStringList> relaunches;
    bool relaunchSucceeds = true;

private:
    ActivationPolicy policy_ = ActivationPolicy::Regular;
};
