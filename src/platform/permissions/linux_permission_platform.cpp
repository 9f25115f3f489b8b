#include "platform/permissions/linux_permission_platform.h"

#include "platform/permissions/desktop_session.h"
#include "platform/permissions/pulse_source_probe.h"
#include "platform/permissions/x11_access_probe.h"

namespace tessam {

bool LinuxPermissionPlatform::preflightScreenCapture() {
    return !DesktopSession::isWayland() && X11AccessProbe::screenReadable();
}

MicrophoneAuthorization LinuxPermissionPlatform::microphoneAuthorization() {
    // Nothing is ever left to decide: an input exists or it does not.
    const auto inputs = PulseSourceProbe::inputSourceCount();
    return inputs && *inputs > 0 ? MicrophoneAuthorization::authorized : MicrophoneAuthorization::denied;
}

void LinuxPermissionPlatform::requestMicrophoneAccess(std::function<void()> answered) {
    if (answered) answered();
}

bool LinuxPermissionPlatform::isProcessTrusted() {
    return !DesktopSession::isWayland() && X11AccessProbe::hasInputInjection();
}

bool LinuxPermissionPlatform::preflightPostEvent() {
    return !DesktopSession::isWayland() && X11AccessProbe::hasInputInjection();
}

}  // namespace tessam
