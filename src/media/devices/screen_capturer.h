#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/serial_queue.h"
#include "media/devices/screen_capture_settings.h"
#include "media/devices/screen_frame.h"

namespace tessam {

// One capture stream of one display. Frames arrive at the settings' pace on
// the queue given to `start`, each taken just before its callback; our own
// windows are painted over with opaque black. Scaling is the consumer's job:
// frames have the display's own size.
class ScreenCapturer {
public:
    using FrameHandler = std::function<void(const ScreenFrame&)>;
    using ErrorHandler = std::function<void(const std::string&)>;

    virtual ~ScreenCapturer() = default;

    // Starts capturing the display with this ID (0 = the main display). Blocks
    // while it connects; throws PlatformError (no display server, unknown
    // display, unsupported pixel format) and then leaves nothing running.
    // `onError` gets a Spanish text when the running capture ends by itself
    // (display server gone, display unplugged); no frame follows it.
    // A capturer starts once.
    virtual void start(uint32_t displayId, const ScreenCaptureSettings& settings, SerialQueue queue,
                       FrameHandler onFrame, ErrorHandler onError) = 0;

    // New settings for the following frames. Does nothing when not capturing.
    virtual void update(const ScreenCaptureSettings& settings) = 0;

    // Stops capturing. Once it returns no callback starts any more (called on
    // the capture queue itself, the running callback finishes first).
    virtual void stop() = 0;
};

}  // namespace tessam
