#pragma once

#include <cstddef>
#include <cstdint>

namespace tessam {

// Same numbers as the frame states the status line reports.
enum class ScreenFrameStatus : int {
    complete = 0,  // a new picture
    idle = 1,      // exactly the picture of the previous frame; nothing to encode
};

// One captured picture of a display, 4 bytes a pixel in the order blue,
// green, red, unused (BGRX: the fourth byte is not alpha and may hold
// anything). The pixels belong to the capturer and are valid only during the
// frame callback.
struct ScreenFrame {
    const uint8_t* pixels = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    size_t stride = 0;      // bytes from one row to the next
    double hostTime = 0;    // when the picture was taken, seconds of recordingHostTime()
    ScreenFrameStatus status = ScreenFrameStatus::complete;
};

}  // namespace tessam
