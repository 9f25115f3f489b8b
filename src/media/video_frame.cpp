/*
 * Makes frames that own their pixels or borrow someone else's; a size that is not positive, or
 * null pixels to borrow, gives an empty frame.
 */
#include "media/video_frame.h"

namespace tessam {

VideoFrame VideoFrame::allocate(int width, int height) {
    VideoFrame frame;
    if (width <= 0 || height <= 0) return frame;
    frame.width = width;
    frame.height = height;
    // Rounds up to a multiple of 64: 100 pixels take 400 bytes, and 463 / 64 * 64 = 448.
    frame.stride = (std::size_t(width) * bytesPerPixel + 63) / 64 * 64;
    frame.pixels = std::shared_ptr<std::uint8_t[]>(new std::uint8_t[frame.stride * std::size_t(height)]);
    return frame;
}

VideoFrame VideoFrame::borrow(const std::uint8_t* pixels, int width, int height, std::size_t stride) {
    VideoFrame frame;
    if (!pixels || width <= 0 || height <= 0) return frame;
    frame.width = width;
    frame.height = height;
    frame.stride = stride;
    // No deleter: the owner frees the pixels.
    frame.pixels = std::shared_ptr<std::uint8_t[]>(const_cast<std::uint8_t*>(pixels), [](std::uint8_t*) {});
    return frame;
}

}  // namespace tessam
