#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "media/video_frame.h"

namespace tessam {

// The turbo picture's filter: luma only (saturation 0) and/or a contrast
// curve around mid-grey, (v − 0.5) · contrast + 0.5, clamped.
class ColorControls {
public:
    static constexpr double minimumContrast = 0.8;
    static constexpr double maximumContrast = 1.5;

    // The turbo contrast made safe: a non-finite value is 1.0, anything else
    // is clamped to 0.8…1.5.
    static double safeContrast(double contrast);

    explicit ColorControls(double contrast = 1.0);

    double contrast() const { return contrast_; }

    enum class Range { full, limited };

    // Writes the grey picture of rows [firstRow, endRow) of the first `width`
    // columns of `source`, one byte of luma per pixel: 0…255, or 16…235 for
    // video. `destination` points at row 0 of the grey picture.
    void grey(const VideoFrame& source, int firstRow, int endRow, int width, std::uint8_t* destination,
              std::size_t destinationStride, Range range = Range::full) const;

    // Applies only the contrast to each colour channel; `destination` has at
    // least the source's size and may be the source itself.
    void applyContrast(const VideoFrame& source, const VideoFrame& destination) const;

private:
    double contrast_;
    std::array<std::uint8_t, 256> curve_{};
    std::array<std::uint8_t, 256> limitedCurve_{};
};

}  // namespace tessam
