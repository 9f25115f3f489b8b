#pragma once

#include <cstdint>

namespace tessam {

// One input event as the X server received it from a device, before any
// window saw it.
struct RawInputEvent {
    enum class Kind { keyPress, keyRelease, buttonPress, buttonRelease, motion };

    Kind kind = Kind::motion;
    // The X keycode of a key, the X button number (1 left, 3 right, 4–7
    // wheel) of a button; 0 for motion.
    std::uint32_t detail = 0;
    // Posted by a program through XTEST (ours or another's) rather than by a
    // keyboard or mouse.
    bool injected = false;

    friend bool operator==(const RawInputEvent&, const RawInputEvent&) = default;
};

}  // namespace tessam
