/*
 * Paints straight into the caller's pixels, four bytes each, after clipping to the picture: solid
 * rectangles and a blended pointer image. The buffer is borrowed, so it has to outlive the
 * painter.
 */
#include "platform/x11/frame_painter.h"

#include <algorithm>

namespace tessam {

void FramePainter::fill(const PixelRect& rect, uint8_t red, uint8_t green, uint8_t blue) {
    const PixelRect area = rect.intersected({0, 0, int32_t(width_), int32_t(height_)});
    if (area.empty()) return;
    // Blue sits in the lowest byte, so red 0x10, green 0x20, blue 0x30 gives 0xFF102030, stored as
    // B, G, R, X on a little-endian machine.
    const uint32_t word = uint32_t(blue) | uint32_t(green) << 8 | uint32_t(red) << 16 | 0xFF000000u;
    for (int32_t row = area.y; row < area.bottom(); ++row) {
        auto* line = reinterpret_cast<uint32_t*>(pixels_ + size_t(row) * stride_) + area.x;
        std::fill(line, line + area.width, word);
    }
}

void FramePainter::drawCursor(const uint32_t* argb, uint32_t cursorWidth, uint32_t cursorHeight,
                              int32_t left, int32_t top) {
    if (!argb || cursorWidth == 0 || cursorHeight == 0) return;
    const PixelRect area = PixelRect{left, top, int32_t(cursorWidth), int32_t(cursorHeight)}.intersected(
        {0, 0, int32_t(width_), int32_t(height_)});
    if (area.empty()) return;
    for (int32_t row = area.y; row < area.bottom(); ++row) {
        uint8_t* dst = pixels_ + size_t(row) * stride_ + size_t(area.x) * 4;
        // Skips what clipping removed: with left = -5, area.x is 0 and each row starts at source
        // column 5.
        const uint32_t* src = argb + size_t(row - top) * cursorWidth + (area.x - left);
        for (int32_t col = 0; col < area.width; ++col, dst += 4) {
            const uint32_t p = src[col];
            const uint32_t alpha = p >> 24;
            if (alpha == 0) continue;
            const uint32_t keep = 255 - alpha;
            const uint32_t channels[3] = {p & 0xFF, (p >> 8) & 0xFF, (p >> 16) & 0xFF};  // B, G, R
            for (int c = 0; c < 3; ++c) {
                // The source is already multiplied by its alpha, so only the background is scaled;
                // adding 127 rounds to nearest. White at alpha 128 over 200 gives 128 + (200 * 127
                // + 127) / 255 = 228. The cap below catches colours larger than their alpha
                // allows.
                const uint32_t value = channels[c] + (dst[c] * keep + 127) / 255;
                dst[c] = uint8_t(std::min<uint32_t>(value, 255));
            }
        }
    }
}

}  // namespace tessam
