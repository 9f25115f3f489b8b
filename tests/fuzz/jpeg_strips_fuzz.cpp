/*
 * Feeds bytes to the JPEG strip reader and aborts when a promise is broken. The first byte sends
 * the rest either straight to examine() or through examineDamaged(), which alters a file made by
 * our encoder and then calls examine() as well. There an accepted file is cut in one or two ways,
 * each part is checked, and small pictures are decoded whole and in parts for comparison.
 */
#include <turbojpeg.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "media/jpeg_strips.h"
#include "media/live_video_encoder.h"
#include "media/video_frame.h"

// The JPEG cutter on a peer's payloads: the input as a file, or one of our
// own files damaged where the input says. Whatever it accepts must cut into
// well-formed files, and when the whole file decodes the parts must decode
// to exactly its pixels.
namespace {

using namespace tessam;

// Aborting is what the fuzzer records as a failure, and unlike assert() it stays in builds with
// NDEBUG.
void check(bool condition) {
    if (!condition) std::abort();
}

// Stopping on warnings makes damaged data a failed decode instead of a picture with made-up areas.
// Fast upsampling matters for the comparison: the smoother kind blends colour from neighbouring
// rows, which a part cut from the file does not have at its edges.
constexpr int decodeFlags = TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS | TJFLAG_FASTUPSAMPLE;

struct Decompressor {
    tjhandle handle = tjInitDecompress();
    ~Decompressor() {
        if (handle) tjDestroy(handle);
    }
    bool decode(ByteView file, std::uint8_t* pixels, int width, std::size_t stride, int rows) const {
        return tjDecompress2(handle, file.data(), static_cast<unsigned long>(file.size()), pixels, width, int(stride),
                             rows, TJPF_BGRA, decodeFlags) == 0;
    }
};

const std::vector<Bytes>& ourFiles() {
    // Built on first use and kept, since encoding for each input would slow the run.
    static const std::vector<Bytes> files = [] {
        std::vector<Bytes> out;
        struct Source {
            CaptureQuality quality;
            int width;
            int height;
        };
        // Heights 37 and 33 are no multiple of 8, so the last strip of those pictures is only
        // partly filled.
        for (const Source& source : {Source{CaptureQuality::fluid, 64, 48}, Source{CaptureQuality::sharp, 40, 37},
                                     Source{CaptureQuality::turbo, 50, 33}}) {
            VideoFrame frame = VideoFrame::allocate(source.width, source.height);
            for (int y = 0; y < source.height; ++y)
                for (int x = 0; x < source.width; ++x) {
                    std::uint8_t* p = frame.row(y) + 4 * x;
                    p[0] = std::uint8_t(x * 5);
                    p[1] = std::uint8_t(y * 7 + ((x / 3) % 2) * 90);
                    p[2] = std::uint8_t((x ^ y) * 3);
                }
            LiveVideoEncoder encoder;
            if (auto file = encoder.encode(frame, source.quality, 1.0)) out.push_back(*file);
        }
        return out;
    }();
    return files;
}

void examine(ByteView file) {
    const auto strips = JpegStrips::read(file);
    // Refusing the input is a valid result; everything below holds only for accepted files.
    if (!strips) return;
    const int count = strips->intervals();
    const int width = strips->width(), height = strips->height();
    check(count >= 2 && width >= 1 && height >= 1 && strips->intervalRows() >= 8);
    // The last interval must hold at least one row of the picture. With intervals of 16 rows and a
    // height of 37, only 3 fits: 2 * 16 = 32 is below 37 and 3 * 16 = 48 reaches it.
    check((count - 1) * strips->intervalRows() < height && count * strips->intervalRows() >= height);

    // Small pictures are also decoded, whole and in parts.
    const bool decodeToo = std::size_t(width) * std::size_t(height) <= 256 * 256;
    Decompressor decompressor;
    VideoFrame whole, parts;
    bool wholeDecodes = false;
    if (decodeToo && decompressor.handle) {
        whole = VideoFrame::allocate(width, height);
        parts = VideoFrame::allocate(width, height);
        wholeDecodes = decompressor.decode(file, whole.pixels.get(), width, whole.stride, height);
    }

    // As the decoder cuts it, and every interval alone while that stays quick.
    std::vector<std::vector<int>> groupings = {{0, count / 2, count}};
    // For 5 intervals the bounds are {0, 2, 5} and {0, 1, 2, 3, 4, 5}; above 256 only the cut in
    // two is tried.
    if (count <= 256) {
        groupings.emplace_back();
        for (int i = 0; i <= count; ++i) groupings.back().push_back(i);
    }
    Bytes part;
    for (const auto& bounds : groupings) {
        int nextRow = 0;
        bool partsDecode = true;
        for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
            const int first = bounds[i], end = bounds[i + 1];
            const JpegStrips::Strip strip = strips->write(first, end, part);
            // Each strip must begin where the one before ended, so the strips cover the picture
            // without gap or overlap.
            check(strip.firstRow == nextRow && strip.rows > 0 && strip.firstRow + strip.rows <= height);
            nextRow = strip.firstRow + strip.rows;
            // A JPEG file begins with the marker FF D8 and ends with FF D9.
            check(part.size() >= 4 && part[0] == 0xFF && part[1] == 0xD8 && part[part.size() - 2] == 0xFF &&
                  part.back() == 0xD9);
            // A part with one interval is not read back, because the reader accepts only files
            // with two or more.
            if (end - first >= 2) {
                const auto again = JpegStrips::read(part);
                check(again && again->intervals() == end - first && again->height() == strip.rows &&
                      again->width() == width && again->intervalRows() == strips->intervalRows());
            }
            if (wholeDecodes)
                partsDecode = partsDecode && decompressor.decode(part, parts.row(strip.firstRow), width, parts.stride,
                                                                 strip.rows);
        }
        check(nextRow == height);
        if (wholeDecodes) {
            check(partsDecode);
            // Rows are compared one at a time over the visible width, since the stride may include
            // padding that no decode fills.
            for (int y = 0; y < height; ++y)
                check(std::memcmp(whole.row(y), parts.row(y), std::size_t(width) * VideoFrame::bytesPerPixel) == 0);
        }
    }
}

// Each 3 bytes of the input pick a place in one of our files and a value to
// mix in; the first byte may also cut the file short.
void examineDamaged(ByteView input) {
    const auto& files = ourFiles();
    check(files.size() == 3);
    // A first byte of 0x85 is 133, and 133 % 3 picks file 1; its high bit also asks for a cut of 5
    // bytes at the end.
    Bytes file = files[input.empty() ? 0 : input[0] % files.size()];
    for (std::size_t i = 1; i + 3 <= input.size(); i += 3) {
        const std::size_t at = ((std::size_t(input[i]) << 8) | input[i + 1]) % file.size();
        file[at] ^= input[i + 2];
    }
    // The remainder is smaller than the file size, so at least one byte is left. The cut comes
    // after the damage, so some altered bytes may fall away.
    if (!input.empty() && (input[0] & 0x80) != 0) file.resize(file.size() - (input[0] & 0x7F) % file.size());
    examine(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const ByteView input(data + 1, size - 1);
    if (data[0] % 2 == 0)
        examine(input);
    else
        examineDamaged(input);
    return 0;
}
