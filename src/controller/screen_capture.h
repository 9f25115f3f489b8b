#pragma once

#include <functional>

namespace tessam {

// What the controller needs of this computer's running screen capture.
class ScreenCapture {
public:
    virtual ~ScreenCapture() = default;
    // The next video frame sent is a keyframe.
    virtual void requestKeyframe() = 0;
    virtual void setH264Enabled(bool enabled) = 0;
    // Stops capturing; `done` runs on the main thread, whatever the outcome.
    virtual void stop(std::function<void()> done) = 0;
};

}  // namespace tessam
