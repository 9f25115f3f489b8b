#pragma once

#include "controller/tessam_services.h"

namespace tessam {

// The session controller's services on a Linux desktop: the Qt main loop,
// netlink path monitors, the Secret Service, Avahi, logind, the journal and
// the Qt clipboard. Made on the main thread once the Qt application exists.
class DesktopServices {
public:
    static TessamServices make();
};

}  // namespace tessam
