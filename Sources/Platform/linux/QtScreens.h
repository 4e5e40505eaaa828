#pragma once

#include "Platform/Screens.h"

// Qt's screens and cursor; the compositor and workspace questions go to the X server when Qt runs on X11 and
// get the cautious answers elsewhere (no compositor, the window stays on its workspace).
class QtScreens final : public Screens {
public:
    QList<Screen> screens() const override;
    std::optional<Screen> primary() const override;
    QPoint mouseLocation() const override;
    bool compositing() const override;
    void showOnAllWorkspaces(QWindow& window) override;
};
