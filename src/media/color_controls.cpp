/*
 * Computes the contrast curve once for all 256 byte values, so that filtering a pixel needs only
 * integer weights and table lookups. Both filters read four bytes per pixel, blue first.
 */
#include "media/color_controls.h"

#include <algorithm>
#include <cmath>

namespace tessam {

double ColorControls::safeContrast(double contrast) {
    // std::clamp would let a NaN through.
    if (!std::isfinite(contrast)) return 1.0;
    return std::clamp(contrast, minimumContrast, maximumContrast);
}

ColorControls::ColorControls(double contrast) : contrast_(contrast) {
    for (int v = 0; v < 256; ++v) {
        // At contrast 1.5, a value of 200 gives about 0.926: 236 in the full curve and 219 in the
        // limited one.
        const double out = std::clamp(((v / 255.0) - 0.5) * contrast + 0.5, 0.0, 1.0);
        curve_[std::size_t(v)] = std::uint8_t(std::lround(out * 255.0));
        limitedCurve_[std::size_t(v)] = std::uint8_t(std::lround(16.0 + out * 219.0));
    }
}

void ColorControls::grey(const VideoFrame& source, int firstRow, int endRow, int width, std::uint8_t* destination,
                         std::size_t destinationStride, Range range) const {
    const auto& curve = range == Range::full ? curve_ : limitedCurve_;
    // The limited range needs its curve even at contrast 1, to scale 0…255 into 16…235.
    const bool identity = range == Range::full && contrast_ == 1.0;
    // Rec. 709 luma weights in 1/256 steps (54 + 183 + 19 = 256).
    for (int y = firstRow; y < endRow; ++y) {
        const std::uint8_t* in = source.row(y);
        std::uint8_t* out = destination + std::size_t(y) * destinationStride;
        for (int x = 0; x < width; ++x) {
            const unsigned b = in[4 * x], g = in[4 * x + 1], r = in[4 * x + 2];
            // Adding 128 rounds to the nearest; white gives 65,408 >> 8 = 255, so the byte cannot
            // overflow.
            out[x] = std::uint8_t((54 * r + 183 * g + 19 * b + 128) >> 8);
        }
        if (!identity)
            for (int x = 0; x < width; ++x) out[x] = curve[out[x]];
    }
}

void ColorControls::applyContrast(const VideoFrame& source, const VideoFrame& destination) const {
    for (int y = 0; y < source.height; ++y) {
        const std::uint8_t* in = source.row(y);
        std::uint8_t* out = destination.row(y);
        for (int x = 0; x < source.width; ++x) {
            // Each byte is read before its own place is written, which lets source and destination
            // be the same.
            out[4 * x] = curve_[in[4 * x]];
            out[4 * x + 1] = curve_[in[4 * x + 1]];
            out[4 * x + 2] = curve_[in[4 * x + 2]];
            out[4 * x + 3] = in[4 * x + 3];
        }
    }
}

}  // namespace tessam
