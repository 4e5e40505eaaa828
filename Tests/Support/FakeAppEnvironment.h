#pragma once

#include "Platform/linux/SoxrSampleConverter.h"
#include "Quillsong/engine/AppDelegate.h"
#include "Quillsong/engine/PermissionsModel.h"
#include "Support/FakeAccessibilityTrust.h"
#include "Support/FakeAudioFileWriter.h"
#include "Support/FakeAudioInput.h"
#include "Support/FakeCuePlayer.h"
#include "Support/FakeKeySynthesizer.h"
#include "Support/FakeKeyTap.h"
#include "Support/FakeLoginItemService.h"
#include "Support/FakeMicrophoneAuthorization.h"
#include "Support/FakePasteboard.h"
#include "Support/FakeSystemSettings.h"
#include "Support/FakeWorkspace.h"

#include <memory>

// An overlay panel and a sign-in window that show nothing, for runs that only need the delegate's logic.
class InertOverlayPanel final : public OverlayPanelControl {
public:
    void show() override {}
    void hide() override {}
    void scheduleAutoHide(double) override {}
};
class InertAuthWindow final : public AuthWindowControl {
public:
    void show() override {}
    void close() override {}
};

// Real devices a FakeAppParts environment uses in place of its fakes of the same kind; those left null stay
// fakes.
struct FakeAppDevices {
    Pasteboard* pasteboard = nullptr;
    AudioInput* audioInput = nullptr;
    KeySynthesizer* keys = nullptr;
};

// Every platform part an AppDelegate needs, as fakes, with inert windows. A test that changes a part the
// delegate calls through (the converter, the file writer, the window factories) assigns it in the environment
// before handing it over; real devices go in through FakeAppDevices.
//
//     FakeAppParts parts;
//     AppDelegate delegate{parts.environment(scheduler, shell, backend)};
struct FakeAppParts {
    FakePasteboard pasteboard;
    FakeWorkspace workspace;
    FakeAudioInput audio;
    FakeAudioFile file;
    FakeCuePlayer cues;
    FakeKeySynthesizer keys;
    FakeKeyTapFactory taps;
    FakeLoginItemService loginItems;
    FakeMicrophoneAuthorization microphone;
    FakeAccessibilityTrust accessibility;
    FakeSystemSettings systemSettings;
    std::unique_ptr<PermissionsModel> permissions;

    // The permission model over the fakes above, made on first use.
    PermissionsModel& permissionsModel(Scheduler& scheduler, AppShell& shell) {
        if (!permissions)
            permissions = std::make_unique<PermissionsModel>(
                PermissionsModel::Parts{scheduler, shell, microphone, accessibility, systemSettings});
        return *permissions;
    }

    AppEnvironment environment(Scheduler& scheduler, AppShell& shell, Backend& backend,
                               FakeAppDevices devices = {}) {
        return AppEnvironment{
            .scheduler = scheduler,
            .shell = shell,
            .workspace = workspace,
            .pasteboard = devices.pasteboard ? *devices.pasteboard : pasteboard,
            .audioInput = devices.audioInput ? *devices.audioInput : audio,
            .makeConverter = SoxrSampleConverter::create,
            // Each recording starts a new file, as the real writer's does.
            .openAudioFile = [this](const QString& path,
                                    const AudioFormat&) -> std::unique_ptr<AudioFileWriter> {
                file.path = path;
                file.samples.clear();
                return std::make_unique<FakeAudioFileWriter>(file);
            },
            .cuePlayer = cues,
            .keys = devices.keys ? *devices.keys : keys,
            .makeKeyTap = taps.factory(),
            .loginItems = loginItems,
            .microphone = microphone,
            .accessibility = accessibility,
            .systemSettings = systemSettings,
            .backend = [&backend]() -> Backend& { return backend; },
            .permissions = [this, &scheduler, &shell]() -> PermissionsModel& {
                return permissionsModel(scheduler, shell);
            },
            .makeOverlayPanel = [](OverlayModel&) -> std::unique_ptr<OverlayPanelControl> {
                return std::make_unique<InertOverlayPanel>();
            },
            .makeAuthWindow = []() -> std::unique_ptr<AuthWindowControl> {
                return std::make_unique<InertAuthWindow>();
            },
        };
    }
};
