#pragma once

#include <cstdint>

namespace tessam {

// Takes every key of the keyboard away from the system (its shortcuts
// included) and gives it to one window, so that the system's own shortcuts
// reach the other computer. Main thread.
class ShortcutCapture {
public:
    virtual ~ShortcutCapture() = default;
    // Captures for `window`; true only when the capture holds now. Asking
    // again while it runs asks the system again (a capture can be lost).
    virtual bool start(std::uint32_t window) = 0;
    // Gives the keys back; nothing when not capturing.
    virtual void stop() = 0;
};

}  // namespace tessam
