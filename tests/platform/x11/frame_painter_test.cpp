/*
 * Paints into small in-memory pictures with FramePainter and compares the bytes afterwards. The
 * painter works directly on the caller's buffer through a pointer, size and stride, so each test
 * can check both the pixels that should change and those that should not. Pixels are four bytes in
 * the order blue, green, red and a fourth that fill() sets to 0xFF.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/x11/frame_painter.h"

namespace tessam {
namespace {

struct Picture {
    uint32_t width, height;
    size_t stride;
    std::vector<uint8_t> bytes;
    // stride has to be declared before bytes, because members are initialised in declaration order
    // and bytes is sized from it. The varying pattern makes a stray write or a shifted row show
    // up.
    Picture(uint32_t w, uint32_t h, size_t padding = 0) : width(w), height(h), stride(w * 4 + padding), bytes(stride * h) {
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7 + 3);
    }
    const uint8_t* at(uint32_t x, uint32_t y) const { return &bytes[y * stride + x * 4]; }
};

TEST(FramePainter, FillPaintsOnlyTheClippedRectangle) {
    Picture picture(16, 8, 12);  // rows padded: the padding must stay untouched
    const auto before = picture.bytes;
    // Columns -3 to 2 and rows 5 to 14 are clipped to columns 0 to 2 and rows 5 to 7.
    FramePainter(picture.bytes.data(), picture.width, picture.height, picture.stride).fill({-3, 5, 6, 10}, 10, 20, 30);
    for (uint32_t y = 0; y < picture.height; ++y) {
        for (size_t offset = 0; offset < picture.stride; ++offset) {
            const size_t i = y * picture.stride + offset;
            // A row is 16 * 4 + 12 = 76 bytes, so offsets 64 to 75 are padding.
            const bool inPixel = offset < picture.width * 4;
            const uint32_t x = uint32_t(offset / 4);
            if (inPixel && x < 3 && y >= 5) {
                const uint8_t expected[4] = {30, 20, 10, 0xFF};
                EXPECT_EQ(picture.bytes[i], expected[offset % 4]) << x << "," << y;
            } else {
                EXPECT_EQ(picture.bytes[i], before[i]) << "offset " << offset << " row " << y;
            }
        }
    }
}

TEST(FramePainter, CursorBlendsPremultipliedAlphaAndClips) {
    Picture picture(4, 4);
    for (size_t i = 0; i < picture.bytes.size(); i += 4) {
        picture.bytes[i] = 100;      // B
        picture.bytes[i + 1] = 100;  // G
        picture.bytes[i + 2] = 100;  // R
    }
    // 2×2 cursor placed at (-1, 2): only its right column lands, at x = 0.
    const uint32_t cursor[4] = {
        0xFFFF0000u, 0x00000000u,  // opaque red (clipped away), transparent
        0xFF00FF00u, 0x80400000u,  // opaque green (clipped away), half-covering red at 0x40 premultiplied
    };
    FramePainter(picture.bytes.data(), 4, 4, picture.stride).drawCursor(cursor, 2, 2, -1, 2);
    // (0,2): transparent → unchanged.
    EXPECT_EQ(picture.at(0, 2)[0], 100);
    EXPECT_EQ(picture.at(0, 2)[2], 100);
    // (0,3): red = 0x40 + 100·(255−128)/255 ≈ 64 + 50 = 114; blue and green 50.
    EXPECT_EQ(picture.at(0, 3)[2], 114);
    // Colours are already multiplied by alpha, so 0x40 is added as it is; scaling it again would
    // give red about 82 instead of 114.
    EXPECT_EQ(picture.at(0, 3)[1], 50);
    EXPECT_EQ(picture.at(0, 3)[0], 50);
    // Nothing else moved.
    EXPECT_EQ(picture.at(1, 3)[2], 100);
    // One pixel right of the cursor and one above it, to catch an offset mistake.
    EXPECT_EQ(picture.at(0, 1)[2], 100);
}

TEST(FramePainter, CursorOutsideThePictureChangesNothing) {
    Picture picture(4, 4);
    const auto before = picture.bytes;
    const uint32_t cursor[1] = {0xFFFFFFFFu};
    FramePainter painter(picture.bytes.data(), 4, 4, picture.stride);
    // The first two positions lie just past the right edge and just above the top, where clipping
    // by one too few would show as white. The third is inside the picture, so only the null check
    // keeps it from drawing.
    painter.drawCursor(cursor, 1, 1, 4, 0);
    painter.drawCursor(cursor, 1, 1, 0, -1);
    painter.drawCursor(nullptr, 1, 1, 0, 0);
    EXPECT_EQ(picture.bytes, before);
}

}  // namespace
}  // namespace tessam
