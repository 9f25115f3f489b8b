#pragma once

#include <cstdint>
#include <optional>

#include "media/devices/display_info.h"

namespace tessam {

// Where a shared display lies on the desktop.
class DisplayBounds {
public:
    virtual ~DisplayBounds() = default;
    // None when the display is gone or switched off.
    virtual std::optional<DisplayInfo> active(std::uint32_t displayID) = 0;
};

}  // namespace tessam
