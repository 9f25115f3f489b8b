#pragma once

#include <functional>
#include <string>

namespace tessam {

// How the operating system answers for the microphone.
enum class MicrophoneAuthorization { notDetermined, restricted, denied, authorized };

// The privacy checks and requests the permission model relies on. Each desktop
// system answers them its own way; the model only sees this interface.
class PermissionPlatform {
public:
    virtual ~PermissionPlatform() = default;

    // Screen and system-sound capture is allowed; never prompts.
    virtual bool preflightScreenCapture() = 0;
    // Asks for capture access (the system may prompt); the answer is read again by a check.
    virtual void requestScreenCapture() = 0;

    virtual MicrophoneAuthorization microphoneAuthorization() = 0;
    // Why the last microphoneAuthorization() found no microphone, in the
    // user's words; empty when the system gave no reason.
    virtual std::string microphoneMissingReason() = 0;
    // Asks for microphone access; `answered` runs once the user decided.
    virtual void requestMicrophoneAccess(std::function<void()> answered) = 0;

    // The process may control this machine's input (trusted helper).
    virtual bool isProcessTrusted() = 0;
    // Asks the system to prompt for that trust.
    virtual void promptForAccessibilityTrust() = 0;
    // Synthetic input events can be posted.
    virtual bool preflightPostEvent() = 0;

    // Opens the system's settings page for a privacy anchor such as
    // "Privacy_Microphone"; false when this system has no such page to open.
    virtual bool openPrivacySettings(const std::string& anchor) = 0;
};

}  // namespace tessam
