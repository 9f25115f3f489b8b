/*
 * Detects Wayland from the environment: a non-empty WAYLAND_DISPLAY suffices, otherwise
 * XDG_SESSION_TYPE must be exactly "wayland".
 */
#include "platform/permissions/desktop_session.h"

#include <cstdlib>
#include <string_view>

namespace tessam {

bool DesktopSession::isWayland() {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (wayland && *wayland) return true;
    const char* type = std::getenv("XDG_SESSION_TYPE");
    return type && std::string_view(type) == "wayland";
}

}  // namespace tessam
