#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "media/video_frame.h"

namespace tessam::synthetic {

// A screen-like picture: a colour gradient that moves with `t`, a white
// panel of dark glyph-like strokes one and two pixels wide, and a scrolling
// bar of colour blocks.
inline VideoFrame syntheticFrame(int width, int height, int t) {
    VideoFrame frame = VideoFrame::allocate(width, height);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = frame.row(y);
        for (int x = 0; x < width; ++x) {
            row[4 * x] = std::uint8_t((x + 3 * t) * 255 / (width + 1));
            row[4 * x + 1] = std::uint8_t((y + 2 * t) * 255 / (height + 1));
            row[4 * x + 2] = std::uint8_t(((x + y) / 2 + t) % 256);
            row[4 * x + 3] = 0;
        }
    }
    // Text panel: glyph cells of 8 × 12 with strokes that depend on the cell.
    const int panelX = width / 8, panelY = height / 6, panelW = width / 2, panelH = height / 2;
    for (int y = panelY; y < panelY + panelH; ++y) {
        std::uint8_t* row = frame.row(y);
        for (int x = panelX; x < panelX + panelW; ++x) {
            const int cellX = (x - panelX) / 8, cellY = (y - panelY) / 12;
            const int gx = (x - panelX) % 8, gy = (y - panelY) % 12;
            const unsigned glyph = unsigned(cellX * 7 + cellY * 13 + t / 5) * 2654435761u;
            bool ink = false;
            if (gy >= 2 && gy <= 10 && gx >= 1 && gx <= 6) {
                if ((glyph & 1) && gx == 1) ink = true;                   // left stem
                if ((glyph & 2) && (gx == 5 || gx == 6)) ink = true;      // right stem, 2 px
                if ((glyph & 4) && gy == 2) ink = true;                   // top bar
                if ((glyph & 8) && gy == 6) ink = true;                   // middle bar
                if ((glyph & 16) && gy == 10) ink = true;                 // bottom bar
                if ((glyph & 32) && gx - 1 == (gy - 2) * 5 / 8) ink = true;  // diagonal
            }
            const std::uint8_t v = ink ? 20 : 245;
            row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = v;
        }
    }
    // A bar of colour blocks that scrolls sideways.
    for (int y = height * 3 / 4; y < height * 3 / 4 + height / 10 && y < height; ++y) {
        std::uint8_t* row = frame.row(y);
        for (int x = 0; x < width; ++x) {
            const int block = ((x + 8 * t) / 24) % 6;
            row[4 * x] = std::uint8_t(block * 50);
            row[4 * x + 1] = std::uint8_t(255 - block * 40);
            row[4 * x + 2] = std::uint8_t((block * 97) % 256);
        }
    }
    return frame;
}

// Uniform noise; `amplitude` 0 gives flat mid-grey, 255 full noise.
inline VideoFrame noiseFrame(int width, int height, int amplitude, unsigned seed = 7) {
    VideoFrame frame = VideoFrame::allocate(width, height);
    std::uint32_t state = seed * 2654435761u + 1;
    auto offset = [&] {
        // xorshift32: quick enough for 1920 × 4096 pictures in unoptimised builds.
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return amplitude == 0 ? 0 : int(state % unsigned(amplitude + 1)) - amplitude / 2;
    };
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = frame.row(y);
        for (int x = 0; x < width; ++x) {
            const int v = std::clamp(128 + offset(), 0, 255);
            row[4 * x] = std::uint8_t(std::clamp(v + offset() / 4, 0, 255));
            row[4 * x + 1] = std::uint8_t(v);
            row[4 * x + 2] = std::uint8_t(std::clamp(v - offset() / 4, 0, 255));
            row[4 * x + 3] = 0;
        }
    }
    return frame;
}

// The grey picture of the turbo preset (Rec. 709 luma, contrast around mid-grey) as B = G = R.
inline VideoFrame greyReference(const VideoFrame& source, double contrast) {
    VideoFrame out = VideoFrame::allocate(source.width, source.height);
    for (int y = 0; y < source.height; ++y)
        for (int x = 0; x < source.width; ++x) {
            const std::uint8_t* p = source.row(y) + 4 * x;
            const double luma = (0.2126 * p[2] + 0.7152 * p[1] + 0.0722 * p[0]) / 255.0;
            const double v = std::clamp((luma - 0.5) * contrast + 0.5, 0.0, 1.0) * 255.0;
            std::uint8_t* o = out.row(y) + 4 * x;
            o[0] = o[1] = o[2] = std::uint8_t(std::lround(v));
            o[3] = 0xFF;
        }
    return out;
}

// PSNR in dB over the colour channels of the area both frames cover.
inline double psnr(const VideoFrame& a, const VideoFrame& b) {
    const int width = std::min(a.width, b.width), height = std::min(a.height, b.height);
    double squared = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) {
                const double d = double(a.row(y)[4 * x + c]) - double(b.row(y)[4 * x + c]);
                squared += d * d;
            }
    const double mse = squared / (double(width) * height * 3);
    if (mse == 0) return 99;
    return 10 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace tessam::synthetic
