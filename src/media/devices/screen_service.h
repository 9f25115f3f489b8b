#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "media/devices/display_info.h"
#include "media/devices/pointer_location.h"
#include "media/devices/screen_capturer.h"

namespace tessam {

// The display server as the media pipeline and the controller see it.
// Every call may block on one round trip to the server; any thread.
class ScreenService {
public:
    virtual ~ScreenService() = default;

    // Displays that can be shared, the main display first. Throws PlatformError.
    virtual std::vector<DisplayInfo> displays() = 0;

    // The display with this ID (0 = the main display), or none.
    virtual std::optional<DisplayInfo> display(uint32_t id) = 0;

    // Where the pointer is now; none when the server cannot tell.
    virtual std::optional<PointerLocation> pointerLocation() = 0;

    // A new, stopped capture stream.
    virtual std::shared_ptr<ScreenCapturer> makeCapturer() = 0;
};

}  // namespace tessam
