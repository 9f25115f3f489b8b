#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/x11/pixel_region.h"

namespace tessam {

// Drawing into a captured BGRX picture in place.
class FramePainter {
public:
    FramePainter(uint8_t* pixels, uint32_t width, uint32_t height, size_t stride)
        : pixels_(pixels), width_(width), height_(height), stride_(stride) {}

    // Fills the part of `rect` inside the picture with one opaque colour.
    void fill(const PixelRect& rect, uint8_t red, uint8_t green, uint8_t blue);

    // Composites a pointer image, premultiplied ARGB in native 32-bit words
    // (as XFixes gives it), with its top-left corner at (left, top); clipped.
    void drawCursor(const uint32_t* argb, uint32_t cursorWidth, uint32_t cursorHeight, int32_t left,
                    int32_t top);

private:
    uint8_t* pixels_;
    uint32_t width_;
    uint32_t height_;
    size_t stride_;
};

}  // namespace tessam
