#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tessam {

// One picture as 32-bit pixels, bytes in memory order B, G, R, X: what X11
// capture delivers (ZPixmap, depth 24/32) and what QImage::Format_RGB32 reads
// on a little-endian machine. Encoders ignore the fourth byte; the decoder
// sets it to 0xFF, as Format_RGB32 requires. Rows are `stride` bytes apart.
//
// Copies share the pixels. Whoever fills a frame does so before handing it on;
// nobody writes to a frame that others may hold.
struct VideoFrame {
    static constexpr int bytesPerPixel = 4;

    int width = 0;
    int height = 0;
    std::size_t stride = 0;
    std::shared_ptr<std::uint8_t[]> pixels;

    // A frame with its own memory, rows padded to 64 bytes; contents undefined.
    // None (an empty frame) for sizes that are not positive.
    static VideoFrame allocate(int width, int height);

    // A frame over pixels someone else owns, e.g. a capture buffer during its
    // callback; the encoders only read it and keep no reference after they
    // return. Nothing is written through it.
    static VideoFrame borrow(const std::uint8_t* pixels, int width, int height, std::size_t stride);

    bool isValid() const {
        return width > 0 && height > 0 && pixels && stride >= std::size_t(width) * bytesPerPixel;
    }
    std::uint8_t* row(int y) const { return pixels.get() + std::size_t(y) * stride; }
};

}  // namespace tessam
