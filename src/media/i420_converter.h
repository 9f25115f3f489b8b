#pragma once

#include <cstddef>
#include <cstdint>

#include "media/video_frame.h"

namespace tessam {

// BGRX pictures to planar 4:2:0 (BT.601, limited range), the input the H.264
// encoder takes. Chroma is the average of each 2 × 2 block.
class I420Converter {
public:
    struct Planes {
        std::uint8_t* y;
        std::size_t yStride;
        std::uint8_t* u;
        std::size_t uStride;
        std::uint8_t* v;
        std::size_t vStride;
    };

    // Converts rows [firstRow, endRow) of the top-left `width` × … area of
    // `source`; width and both rows are even.
    static void convert(const VideoFrame& source, int width, int firstRow, int endRow, const Planes& planes);
};

}  // namespace tessam
