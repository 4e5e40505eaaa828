#pragma once

#include "Platform/AppShell.h"

#include <QObject>
#include <QPointer>

class QtAppShell final : public AppShell {
public:
    void setActivationPolicy(ActivationPolicy policy) override;
    ActivationPolicy activationPolicy() const override { return policy_; }
    bool hasVisibleWindows() const override;
    void activate() override;
    void activateForInput(QWindow& window, std::uint64_t inputTime) override;
    void disallowMinimising(QWindow& window) override;
    void terminate() override;
    bool relaunch(const QStringList& arguments) override;

private:
    ActivationPolicy policy_ = ActivationPolicy::Regular;
    // An activation for the user's input that waits for the window manager to map its window.
    QPointer<QObject> pendingActivation_;
};
