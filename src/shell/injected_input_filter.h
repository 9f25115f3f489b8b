#pragma once

namespace tessam {

// Tells the user's own presses from those the remote control injects. While
// the guest holds mouse and keyboard, its clicks land on this screen too, and
// must not count as this user's consent. Main thread only.
class InjectedInputFilter {
public:
    virtual ~InjectedInputFilter() = default;
    // Whether the latest mouse-button or key press came from a device that
    // injects synthetic input rather than from the user's own hardware.
    virtual bool lastPressInjected() const = 0;
};

}  // namespace tessam
