#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "media/devices/display_info.h"
#include "platform/x11/x11_connection.h"

namespace tessam {

// The displays of an X screen: one per RandR monitor, the primary first. A
// display's ID is its first output's XID (stable while it stays plugged in);
// a monitor without outputs gets its name atom with the top bit set, which no
// XID has. Without RandR 1.5 the whole screen is one display.
class X11DisplayList {
public:
    // Throws PlatformError when the server does not answer.
    static std::vector<DisplayInfo> read(const X11Connection& connection);

    // The display with this ID in `displays`; 0 finds the main display.
    static std::optional<DisplayInfo> find(const std::vector<DisplayInfo>& displays, uint32_t id);
};

}  // namespace tessam
