#include "media/frame_scaler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tessam {

std::vector<FrameScaler::Tap> FrameScaler::taps(int from, int to) {
    std::vector<Tap> result(static_cast<std::size_t>(to));
    const double ratio = double(from) / double(to);
    for (int i = 0; i < to; ++i) {
        // Pixel centres line up: output i covers source (i + 0.5) · ratio − 0.5.
        const double position = std::clamp((i + 0.5) * ratio - 0.5, 0.0, double(from - 1));
        int first = static_cast<int>(position);
        if (first >= from - 1) first = std::max(0, from - 2);
        const double fraction = std::clamp(position - first, 0.0, 1.0);
        result[std::size_t(i)] = {first, static_cast<std::uint32_t>(std::lround(fraction * 256))};
    }
    return result;
}

VideoFrame FrameScaler::scale(const VideoFrame& source, int width, int height) {
    if (!source.isValid() || width <= 0 || height <= 0) return {};
    if (source.width == width && source.height == height) return source;
    if (source.width != sourceWidth_ || source.height != sourceHeight_ || int(columns_.size()) != width ||
        int(rows_.size()) != height) {
        columns_ = taps(source.width, width);
        rows_ = taps(source.height, height);
        sourceWidth_ = source.width;
        sourceHeight_ = source.height;
    }
    // The output may still be held by whoever had the previous picture.
    if (output_.width != width || output_.height != height || output_.pixels.use_count() > 1) {
        output_ = VideoFrame::allocate(width, height);
    }
    worker_.run(0, height, 1, [&](int first, int end) { scaleRows(source, first, end); });
    return output_;
}

namespace {

// Blends two pixels of four 8-bit channels with weights out of 256, two
// channels at a time in one 32-bit word, rounded.
inline std::uint32_t blendPixels(std::uint32_t left, std::uint32_t right, std::uint32_t wl, std::uint32_t wr) {
    const std::uint32_t evens = (((left & 0x00FF00FFu) * wl + (right & 0x00FF00FFu) * wr + 0x00800080u) >> 8) & 0x00FF00FFu;
    const std::uint32_t odds =
        ((((left >> 8) & 0x00FF00FFu) * wl + ((right >> 8) & 0x00FF00FFu) * wr + 0x00800080u)) & 0xFF00FF00u;
    return evens | odds;
}

}  // namespace

void FrameScaler::scaleRows(const VideoFrame& source, int firstRow, int endRow) const {
    const int width = output_.width;
    // One source row's worth of vertically blended pixels; a plain loop over
    // bytes, which the compiler vectorises.
    std::vector<std::uint8_t> blended(std::size_t(source.width) * 4);
    const std::size_t bytes = blended.size();
    const int lastColumn = source.width - 1;
    for (int y = firstRow; y < endRow; ++y) {
        const Tap row = rows_[std::size_t(y)];
        const std::uint8_t* top = source.row(row.first);
        const std::uint8_t* bottom = source.row(std::min(row.first + 1, source.height - 1));
        const std::uint32_t wy = row.weight, wt = 256 - wy;
        const std::uint8_t* line = top;
        if (wy != 0) {
            std::uint8_t* mixed = blended.data();
            for (std::size_t i = 0; i < bytes; ++i) {
                mixed[i] = static_cast<std::uint8_t>((top[i] * wt + bottom[i] * wy + 128) >> 8);
            }
            line = mixed;
        }
        auto* out = reinterpret_cast<std::uint32_t*>(output_.row(y));
        for (int x = 0; x < width; ++x) {
            const Tap column = columns_[std::size_t(x)];
            std::uint32_t left = 0, right = 0;
            std::memcpy(&left, line + std::size_t(column.first) * 4, 4);
            std::memcpy(&right, line + std::size_t(std::min(column.first + 1, lastColumn)) * 4, 4);
            out[x] = blendPixels(left, right, 256 - column.weight, column.weight);
        }
    }
}

}  // namespace tessam
