#pragma once

#include <functional>
#include <optional>
#include <string>

#include "controller/display_catalog.h"
#include "media/capture_quality.h"
#include "wire/packet.h"

namespace tessam {

// What the controller needs of this computer's screen and system-sound
// capture. The operations that wait for the display and sound servers run
// off the main thread and report on it.
class ScreenCapture {
public:
    // None on success, or the failure's description.
    using Done = std::function<void(std::optional<std::string> error)>;

    virtual ~ScreenCapture() = default;

    // Set before start. `onPacket` runs on the capture's own thread, the
    // others on any thread.
    std::function<void(const Packet& packet)> onPacket;
    std::function<void(const std::string& line)> onCaptureStatus;
    // The running capture ended by itself.
    std::function<void(const std::string& text)> onError;

    virtual void setH264Enabled(bool enabled) = 0;
    // The next video frame sent is a keyframe.
    virtual void requestKeyframe() = 0;
    virtual void setTurboContrast(double contrast) = 0;

    // `done` runs on the main thread.
    virtual void start(const ShareableDisplay& display, CaptureQuality quality, bool showsCursor, Done done) = 0;
    virtual void updateQuality(CaptureQuality quality, Done done) = 0;
    virtual void updateCursorInVideo(bool shown, Done done) = 0;
    // No packet is handed on once it is called; `done` runs on the main
    // thread, whatever the outcome.
    virtual void stop(std::function<void()> done) = 0;
};

}  // namespace tessam
