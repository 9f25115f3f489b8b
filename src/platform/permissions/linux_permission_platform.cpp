/*
 * Answers permission questions by probing the session anew on each call. For screen and input, the
 * Wayland check comes first and spares the X11 probe; the microphone answer comes from the sound
 * server. The one thing kept between calls is the text explaining a missing microphone, which
 * microphoneAuthorization() rewrites, so it has to run before that text is read.
 */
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
    // No answer and a count of zero are both denied; they differ only in the explanation.
    if (!inputs) {
        microphoneMissingReason_ = "El servidor de sonido no responde, así que no se puede buscar un micrófono.";
    } else if (*inputs == 0) {
        microphoneMissingReason_ =
            "Este equipo no tiene ningún micrófono: el sonido solo ofrece los monitores de sus salidas. Conecta uno "
            "o activa una entrada de sonido y vuelve a comprobarlo.";
    } else {
        microphoneMissingReason_.clear();
    }
    return inputs && *inputs > 0 ? MicrophoneAuthorization::authorized : MicrophoneAuthorization::denied;
}

void LinuxPermissionPlatform::requestMicrophoneAccess(std::function<void()> answered) {
    // With no prompt to wait for, the callback runs before this method returns.
    if (answered) answered();
}

bool LinuxPermissionPlatform::isProcessTrusted() {
    return !DesktopSession::isWayland() && X11AccessProbe::hasInputInjection();
}

bool LinuxPermissionPlatform::preflightPostEvent() {
    return !DesktopSession::isWayland() && X11AccessProbe::hasInputInjection();
}

}  // namespace tessam
