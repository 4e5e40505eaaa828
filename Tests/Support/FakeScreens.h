/*
 * Returns whatever the test stores in the public fields. showOnAllWorkspaces only counts its
 * requests.
 */
#pragma once

#include "Platform/Screens.h"

// Screens and a mouse pointer set by the test.
class FakeScreens final : public Screens {
public:
    QList<Screen> screens() const override { return all; }
    std::optional<Screen> primary() const override {
        if (all.isEmpty())
            return std::nullopt;
        // An out-of-range primaryIndex falls back to the first screen; for example, two screens
        // with primaryIndex 5 give the first one.
        return all.value(primaryIndex, all.first());
    }
    QPoint mouseLocation() const override { return mouse; }
    bool compositing() const override { return compositor; }
    void showOnAllWorkspaces(QWindow&) override { ++allWorkspacesRequests; }

    QList<Screen> all;
    int primaryIndex = 0;
    QPoint mouse;
    bool compositor = true;
    int allWorkspacesRequests = 0;
};
