#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/x11/pixel_region.h"
#include "platform/x11/x11_connection.h"

namespace tessam {

// A picture buffer the X server writes into directly (MIT-SHM), reused for
// every grab. Without MIT-SHM (a remote server) it falls back to a plain
// GetImage copied into ordinary memory.
class ShmImage {
public:
    // Throws PlatformError when no buffer can be made.
    ShmImage(std::shared_ptr<X11Connection> connection, uint32_t width, uint32_t height);
    ~ShmImage();
    ShmImage(const ShmImage&) = delete;
    ShmImage& operator=(const ShmImage&) = delete;

    // Reads the root window's pixels with (x, y) as top-left corner. False when
    // the server refused (the area left the screen) or the connection broke.
    bool grab(int32_t x, int32_t y);
    // Reads only these rows, each whole; the rest of the picture stays as it
    // was. One round trip for all of them.
    bool grab(int32_t x, int32_t y, const std::vector<RowSpan>& rows);
    // The request number of the last read: what the server did before it
    // carries lower numbers.
    uint32_t grabSequence() const { return grabSequence_; }

    uint8_t* pixels() { return pixels_; }
    const uint8_t* pixels() const { return pixels_; }
    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    size_t stride() const { return size_t(width_) * 4; }
    size_t size() const { return stride() * height_; }
    bool shared() const { return segment_ != 0; }

private:
    bool attachFd();
    bool attachSysV();
    bool grabShared(int32_t x, int32_t y, const std::vector<RowSpan>& rows);
    bool grabPlain(int32_t x, int32_t y, const std::vector<RowSpan>& rows);

    std::shared_ptr<X11Connection> connection_;
    uint32_t width_;
    uint32_t height_;
    uint32_t segment_ = 0;  // xcb_shm_seg_t, 0 without MIT-SHM
    uint8_t* pixels_ = nullptr;
    void* mapped_ = nullptr;     // memfd mapping
    void* attachedSysV_ = nullptr;
    std::vector<uint8_t> plain_;
    uint32_t grabSequence_ = 0;
};

}  // namespace tessam
