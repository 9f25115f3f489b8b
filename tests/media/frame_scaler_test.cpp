// The capture scaler against a plain bilinear reference, and its edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "media/frame_scaler.h"

namespace tessam {
namespace {

// Pixel centres aligned, two taps each way, in doubles.
double reference(const VideoFrame& source, int width, int height, int x, int y, int channel) {
    // Maps a target pixel's centre back into the source. From 1920 to 1280, pixel 0 lands at 0.5 *
    // 1.5 - 0.5 = 0.25. When enlarging, the first centre falls below 0, and the clamp holds it at
    // the edge pixel.
    auto position = [](int i, int from, int to) {
        return std::clamp((i + 0.5) * double(from) / to - 0.5, 0.0, double(from - 1));
    };
    const double sx = position(x, source.width, width), sy = position(y, source.height, height);
    // The left tap stops at width - 2 so that its right neighbour exists; at the last source pixel
    // fx then becomes 1. With a width of 1 both taps are pixel 0. Rows work the same way.
    const int x0 = std::min(int(sx), std::max(0, source.width - 2)), y0 = std::min(int(sy), std::max(0, source.height - 2));
    const int x1 = std::min(x0 + 1, source.width - 1), y1 = std::min(y0 + 1, source.height - 1);
    const double fx = sx - x0, fy = sy - y0;
    auto at = [&](int px, int py) { return double(source.row(py)[4 * px + channel]); };
    return (at(x0, y0) * (1 - fx) + at(x1, y0) * fx) * (1 - fy) + (at(x0, y1) * (1 - fx) + at(x1, y1) * fx) * fy;
}

// Blue ramps across, green ramps down and red alternates in blocks of 3 by 5 pixels, so a shift or
// a swap of axes shows up in some channel. The max(1, ...) avoids a division by zero for one-pixel
// sides.
VideoFrame busyPicture(int width, int height) {
    VideoFrame frame = VideoFrame::allocate(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = frame.row(y) + 4 * x;
            p[0] = std::uint8_t(x * 255 / std::max(1, width - 1));
            p[1] = std::uint8_t(y * 255 / std::max(1, height - 1));
            p[2] = ((x / 3 + y / 5) % 2) ? 230 : 20;  // fine detail
            p[3] = std::uint8_t(x ^ y);
        }
    }
    return frame;
}

TEST(FrameScaler, MatchesBilinearWithinRounding) {
    struct Case {
        int fromWidth, fromHeight, toWidth, toHeight;
    };
    const Case cases[] = {
        {1920, 1080, 1280, 720}, {1920, 1080, 1600, 900}, {1366, 768, 1280, 718}, {640, 480, 639, 479},
        {7, 5, 3, 2},            {1, 9, 1, 4},             {9, 1, 4, 1},           {1920, 1080, 851, 479},
        {800, 600, 1001, 751},
    };
    for (const auto threads : {FrameScaler::Threads::one, FrameScaler::Threads::two})
    for (const auto& c : cases) {
        FrameScaler scaler(threads);
        SCOPED_TRACE(std::to_string(c.fromWidth) + "x" + std::to_string(c.fromHeight) + " → " +
                     std::to_string(c.toWidth) + "x" + std::to_string(c.toHeight) +
                     (threads == FrameScaler::Threads::one ? " on one thread" : " on two"));
        const VideoFrame source = busyPicture(c.fromWidth, c.fromHeight);
        const VideoFrame scaled = scaler.scale(source, c.toWidth, c.toHeight);
        ASSERT_TRUE(scaled.isValid());
        ASSERT_EQ(scaled.width, c.toWidth);
        ASSERT_EQ(scaled.height, c.toHeight);
        double worst = 0;
        // Samples large pictures on a grid and small ones in full: a height of 720 is checked
        // every 7 rows, a height of 2 on each row.
        for (int y = 0; y < c.toHeight; y += std::max(1, c.toHeight / 97)) {
            for (int x = 0; x < c.toWidth; x += std::max(1, c.toWidth / 113)) {
                for (int channel = 0; channel < 3; ++channel) {
                    worst = std::max(worst, std::fabs(scaled.row(y)[4 * x + channel] -
                                                      reference(source, c.toWidth, c.toHeight, x, y, channel)));
                }
            }
        }
        // The reference is not rounded, so even a perfectly rounded byte can be 0.5 away. The
        // limit leaves one more level.
        EXPECT_LE(worst, 1.5);
    }
}

TEST(FrameScaler, SameSizeIsTheSourceAndABadSizeIsNothing) {
    FrameScaler scaler;
    const VideoFrame source = busyPicture(64, 48);
    // When the size already matches, the source's own pixels come back.
    EXPECT_EQ(scaler.scale(source, 64, 48).pixels, source.pixels);
    EXPECT_FALSE(scaler.scale(source, 0, 48).isValid());
    EXPECT_FALSE(scaler.scale(VideoFrame{}, 32, 24).isValid());
}

TEST(FrameScaler, APictureStillHeldIsNotOverwritten) {
    FrameScaler scaler;
    const VideoFrame white = [] {
        VideoFrame f = VideoFrame::allocate(64, 48);
        for (int y = 0; y < 48; ++y) std::memset(f.row(y), 0xFF, 64 * 4);
        return f;
    }();
    const VideoFrame black = [] {
        VideoFrame f = VideoFrame::allocate(64, 48);
        for (int y = 0; y < 48; ++y) std::memset(f.row(y), 0, 64 * 4);
        return f;
    }();
    // Both results are alive at once. If the scaler wrote the second picture into the first one's
    // buffer, kept would turn black.
    const VideoFrame kept = scaler.scale(white, 32, 24);
    const VideoFrame next = scaler.scale(black, 32, 24);
    EXPECT_NE(kept.pixels, next.pixels);
    // Byte 40 is the blue of pixel 10, well inside the picture.
    EXPECT_EQ(kept.row(10)[40], 0xFF);
    EXPECT_EQ(next.row(10)[40], 0);
}

}  // namespace
}  // namespace tessam
