#pragma once

namespace tessam {

// The kind of graphical session this process runs in.
class DesktopSession {
public:
    // A Wayland session: X clients there (Xwayland) see only other X clients,
    // so neither the screen nor the input of the session is reachable.
    static bool isWayland();
};

}  // namespace tessam
