#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "base/bytes.h"

namespace tessam {

// Cuts a baseline JPEG whose restart interval is a whole number of MCU rows
// into standalone JPEG files of consecutive intervals, so the parts of one
// picture can be decoded at the same time. Only the marker structure is read:
// anything unusual gives none, and the caller decodes the file as a whole.
class JpegStrips {
public:
    // Where one cut file's rows go in the whole picture.
    struct Strip {
        int firstRow = 0;
        int rows = 0;
    };

    // The layout of `file`, which must outlive the result. None unless the
    // file is a sequential 8-bit Huffman JPEG (SOF0/SOF1) of 1 or 3
    // components with exactly one scan over all of them, the restart interval
    // covers whole MCU rows, there are at least two intervals, every restart
    // marker is present in order, and the file ends right after its EOI.
    static std::optional<JpegStrips> read(ByteView file);

    ByteView file() const { return file_; }
    int width() const { return width_; }
    int height() const { return height_; }
    int intervals() const { return int(starts_.size()); }
    // Pixel rows of one interval; the last one may have fewer.
    int intervalRows() const { return intervalRows_; }
    // Entropy-coded bytes of intervals [first, end).
    std::size_t entropyBytes(int first, int end) const;

    // Writes the standalone JPEG of intervals [first, end) into `out`
    // (replacing what it held) and tells where its rows go. Requires
    // 0 <= first < end <= intervals().
    Strip write(int first, int end, Bytes& out) const;

private:
    JpegStrips() = default;

    ByteView file_;
    std::size_t headerEnd_ = 0;     // first byte of entropy-coded data
    std::size_t heightOffset_ = 0;  // the frame header's 16-bit height
    int width_ = 0;
    int height_ = 0;
    int intervalRows_ = 0;
    // Entropy-coded data of each interval, without its restart marker.
    std::vector<std::size_t> starts_;
    std::vector<std::size_t> ends_;
};

}  // namespace tessam
