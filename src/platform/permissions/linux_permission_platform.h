#pragma once

#include <string>

#include "shell/permission_platform.h"

namespace tessam {

// The permission checks on a Linux desktop, where no privacy prompts exist:
// the screen counts as allowed when the X display can be read, the microphone
// when the sound server has an input source, and control of input when the X
// display offers XTEST. In a Wayland session the screen and input are out of
// reach of this application. No settings page can be opened for any of them.
class LinuxPermissionPlatform final : public PermissionPlatform {
public:
    bool preflightScreenCapture() override;
    void requestScreenCapture() override {}

    MicrophoneAuthorization microphoneAuthorization() override;
    std::string microphoneMissingReason() override { return microphoneMissingReason_; }
    void requestMicrophoneAccess(std::function<void()> answered) override;

    bool isProcessTrusted() override;
    void promptForAccessibilityTrust() override {}
    bool preflightPostEvent() override;

    bool openPrivacySettings(const std::string&) override { return false; }

private:
    std::string microphoneMissingReason_;
};

}  // namespace tessam
