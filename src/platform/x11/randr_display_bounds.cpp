/*
 * Looks the display up in a list read anew on each call; a failed read gives the same empty answer
 * as a missing display.
 */
#include "platform/x11/randr_display_bounds.h"

#include "media/devices/platform_error.h"
#include "platform/x11/x11_display_list.h"

namespace tessam {

std::optional<DisplayInfo> RandrDisplayBounds::active(std::uint32_t displayID) {
    // 0 is "not chosen yet", never a display.
    if (displayID == 0) return std::nullopt;
    try {
        return X11DisplayList::find(X11DisplayList::read(*connection_), displayID);
    } catch (const PlatformError&) {
        return std::nullopt;
    }
}

}  // namespace tessam
