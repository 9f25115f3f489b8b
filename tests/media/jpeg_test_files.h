#pragma once

#include <turbojpeg.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "base/bytes.h"
#include "media/capture_quality.h"
#include "media/video_frame.h"

// Reading and damaging JPEG files in tests, independently of the code under test.
namespace tessam::jpegfiles {

// The decoder's own TurboJPEG flags.
constexpr int decodeFlags = TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS | TJFLAG_FASTUPSAMPLE;

// A picture our encoder makes: its preset and size.
struct Picture {
    CaptureQuality quality;
    int width;
    int height;
    std::string label() const {
        return std::string(rawValue(quality)) + " " + std::to_string(width) + "x" + std::to_string(height);
    }
};

struct Header {
    int width = 0;
    int height = 0;
    int mcuWidth = 0;
    int mcuHeight = 0;
};

inline std::optional<Header> header(ByteView file) {
    tjhandle handle = tjInitDecompress();
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    const bool read = handle && tjDecompressHeader3(handle, file.data(), static_cast<unsigned long>(file.size()),
                                                    &width, &height, &subsampling, &colorspace) == 0;
    if (handle) tjDestroy(handle);
    if (!read || subsampling < 0 || subsampling >= TJ_NUMSAMP) return std::nullopt;
    return Header{width, height, tjMCUWidth[subsampling], tjMCUHeight[subsampling]};
}

// Decodes `file` as `width` × `rows` into `pixels`; false on any warning or error.
inline bool decodeInto(ByteView file, std::uint8_t* pixels, int width, std::size_t stride, int rows) {
    tjhandle handle = tjInitDecompress();
    const bool ok = handle && tjDecompress2(handle, file.data(), static_cast<unsigned long>(file.size()), pixels, width,
                                            int(stride), rows, TJPF_BGRA, decodeFlags) == 0;
    if (handle) tjDestroy(handle);
    return ok;
}

// The whole file in one go, as the decoder did before it cut files into parts.
inline std::optional<VideoFrame> decodeWhole(ByteView file) {
    const auto size = header(file);
    if (!size) return std::nullopt;
    VideoFrame image = VideoFrame::allocate(size->width, size->height);
    if (!image.isValid() || !decodeInto(file, image.pixels.get(), image.width, image.stride, image.height))
        return std::nullopt;
    return image;
}

// A 4:2:0 file written by TurboJPEG itself. `restart` is read by the library
// from TJ_RESTART: MCU rows per interval, or MCUs with a "B" suffix; nullptr
// for no restart markers. `arithmetic` sets TJ_ARITHMETIC, `optimize` TJ_OPTIMIZE;
// `quality` is 1…100.
inline Bytes turboJpegFile(const VideoFrame& frame, const char* restart, int flags = 0, bool arithmetic = false,
                           bool optimize = false, int quality = 80) {
    struct Setting {
        const char* name;
        const char* value;
    };
    const Setting settings[] = {{"TJ_RESTART", restart},
                                {"TJ_ARITHMETIC", arithmetic ? "1" : nullptr},
                                {"TJ_OPTIMIZE", optimize ? "1" : nullptr}};
    for (const Setting& s : settings) {
        if (s.value)
            setenv(s.name, s.value, 1);
        else
            unsetenv(s.name);
    }
    tjhandle handle = tjInitCompress();
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    Bytes file;
    if (handle && tjCompress2(handle, frame.pixels.get(), frame.width, int(frame.stride), frame.height, TJPF_BGRX,
                              &buffer, &size, TJSAMP_420, quality, flags) == 0)
        file.assign(buffer, buffer + size);
    for (const Setting& s : settings) unsetenv(s.name);
    if (buffer) tjFree(buffer);
    if (handle) tjDestroy(handle);
    return file;
}

// True when both pictures have the same size and the same colour bytes.
inline bool samePixels(const VideoFrame& a, const VideoFrame& b) {
    if (a.width != b.width || a.height != b.height) return false;
    for (int y = 0; y < a.height; ++y)
        if (std::memcmp(a.row(y), b.row(y), std::size_t(a.width) * VideoFrame::bytesPerPixel) != 0) return false;
    return true;
}

// Offset of the first byte after the scan header, 0 if there is none.
inline std::size_t entropyStart(ByteView file) {
    std::size_t pos = 2;
    while (pos + 4 <= file.size() && file[pos] == 0xFF) {
        const std::size_t end = pos + 2 + be::readU16(&file[pos + 2]);
        if (file[pos + 1] == 0xDA) return end;
        pos = end;
    }
    return 0;
}

// Offsets of the restart markers (their 0xFF) in a file without fill bytes.
inline std::vector<std::size_t> restartMarkers(ByteView file) {
    std::vector<std::size_t> found;
    for (std::size_t i = entropyStart(file); i + 1 < file.size(); ++i)
        if (file[i] == 0xFF && file[i + 1] >= 0xD0 && file[i + 1] <= 0xD7) found.push_back(i);
    return found;
}

// Offset of the first segment with this marker before the scan data (its 0xFF), 0 if none.
inline std::size_t segment(ByteView file, std::uint8_t marker) {
    std::size_t pos = 2;
    while (pos + 4 <= file.size() && file[pos] == 0xFF) {
        if (file[pos + 1] == marker) return pos;
        if (file[pos + 1] == 0xDA) break;
        pos += 2 + be::readU16(&file[pos + 2]);
    }
    return 0;
}

}  // namespace tessam::jpegfiles
