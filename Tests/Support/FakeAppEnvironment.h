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

// Every platform part an AppDelegate needs, as fakes, for tests that build a delegate only to reach its
// windows or models. The overlay panel and the sign-in window are left out: such tests never launch.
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

    AppEnvironment environment(Scheduler& scheduler, AppShell& shell, Backend& backend) {
        return AppEnvironment{
            .scheduler = scheduler,
            .shell = shell,
            .workspace = workspace,
            .pasteboard = pasteboard,
            .audioInput = audio,
            .makeConverter = SoxrSampleConverter::create,
            .openAudioFile = [this](const QString& path,
                                    const AudioFormat&) -> std::unique_ptr<AudioFileWriter> {
                file.path = path;
                return std::make_unique<FakeAudioFileWriter>(file);
            },
            .cuePlayer = cues,
            .keys = keys,
            .makeKeyTap = taps.factory(),
            .loginItems = loginItems,
            .microphone = microphone,
            .accessibility = accessibility,
            .systemSettings = systemSettings,
            .backend = [&backend]() -> Backend& { return backend; },
            .permissions = [this, &scheduler, &shell]() -> PermissionsModel& {
                if (!permissions)
                    permissions = std::make_unique<PermissionsModel>(
                        PermissionsModel::Parts{scheduler, shell, microphone, accessibility, systemSettings});
                return *permissions;
            },
            .makeOverlayPanel = [](OverlayModel&) -> std::unique_ptr<OverlayPanelControl> { return nullptr; },
            .makeAuthWindow = []() -> std::unique_ptr<AuthWindowControl> { return nullptr; },
        };
    }
};
