/*
 * Converts pictures two rows at a time with 8-bit fixed-point integer arithmetic, convert()
 * finding the rows in each plane and convertRowPair() computing the samples.
 */
#include "media/i420_converter.h"

namespace tessam {
namespace {

// Two source rows in, two luma rows and one chroma row out. Kept free of
// aliasing and branches so the compiler vectorises it.
void convertRowPair(const std::uint8_t* __restrict top, const std::uint8_t* __restrict bottom, int width,
                    std::uint8_t* __restrict yTop, std::uint8_t* __restrict yBottom, std::uint8_t* __restrict u,
                    std::uint8_t* __restrict v) {
    // The weights are scaled by 256 and 128 rounds to nearest: white gives (220 * 255 + 128) >> 8
    // = 219, plus 16 is 235.
    for (int x = 0; x < width; ++x) {
        const int b0 = top[4 * x], g0 = top[4 * x + 1], r0 = top[4 * x + 2];
        const int b1 = bottom[4 * x], g1 = bottom[4 * x + 1], r1 = bottom[4 * x + 2];
        yTop[x] = std::uint8_t(((66 * r0 + 129 * g0 + 25 * b0 + 128) >> 8) + 16);
        yBottom[x] = std::uint8_t(((66 * r1 + 129 * g1 + 25 * b1 + 128) >> 8) + 16);
    }
    // Eight bytes are two pixels. Each set of chroma weights sums to zero, so any grey gives
    // exactly 128; the shift must round negative sums down.
    for (int x = 0; x < width / 2; ++x) {
        const int b = (top[8 * x] + top[8 * x + 4] + bottom[8 * x] + bottom[8 * x + 4] + 2) >> 2;
        const int g = (top[8 * x + 1] + top[8 * x + 5] + bottom[8 * x + 1] + bottom[8 * x + 5] + 2) >> 2;
        const int r = (top[8 * x + 2] + top[8 * x + 6] + bottom[8 * x + 2] + bottom[8 * x + 6] + 2) >> 2;
        u[x] = std::uint8_t(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
        v[x] = std::uint8_t(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
    }
}

}  // namespace

void I420Converter::convert(const VideoFrame& source, int width, int firstRow, int endRow, const Planes& planes) {
    // An even firstRow keeps each pair on one chroma row, so bands split at even rows write
    // separate rows. An odd endRow would touch the row after the range.
    for (int y = firstRow; y < endRow; y += 2) {
        const std::size_t half = std::size_t(y / 2);
        convertRowPair(source.row(y), source.row(y + 1), width, planes.y + std::size_t(y) * planes.yStride,
                       planes.y + std::size_t(y + 1) * planes.yStride, planes.u + half * planes.uStride,
                       planes.v + half * planes.vStride);
    }
}

}  // namespace tessam
