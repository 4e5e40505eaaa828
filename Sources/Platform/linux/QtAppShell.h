#pragma once

#include "Platform/AppShell.h"

class QtAppShell final : public AppShell {
public:
    void setActivationPolicy(ActivationPolicy policy) override;
    ActivationPolicy activationPolicy() const override { return policy_; }
    bool hasVisibleWindows() const override;
    void activate() override;
    void disallowMinimising(QWindow& window) override;
    void terminate() override;
    bool relaunch(const QStringList& arguments) override;

private:
    ActivationPolicy policy_ = ActivationPolicy::Regular;
};
