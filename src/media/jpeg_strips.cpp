/*
 * Finds the restart intervals of a JPEG and writes runs of them out as complete JPEG files. read()
 * first walks the header segments to get the picture size and MCU layout, then scans the
 * entropy-coded data and records where each interval starts and ends. write() copies the original
 * header, patches its height and appends the chosen intervals. This works because decoding starts
 * afresh at a restart marker, so an interval needs nothing from the one before it.
 */
#include "media/jpeg_strips.h"

#include <algorithm>
#include <cstring>

#include "base/byte_order.h"

namespace tessam {
namespace {

// The second byte of each marker, the one after 0xFF.
constexpr std::uint8_t soi = 0xD8, eoi = 0xD9, sos = 0xDA, dqt = 0xDB, dri = 0xDD, dht = 0xC4;
constexpr std::uint8_t sof0 = 0xC0, sof1 = 0xC1, rst0 = 0xD0, rst7 = 0xD7, com = 0xFE;

bool isApp(std::uint8_t marker) { return marker >= 0xE0 && marker <= 0xEF; }

// One colour component of the frame header, with its horizontal and vertical sampling factors.
struct Component {
    std::uint8_t id = 0;
    int h = 0;
    int v = 0;
};

}  // namespace

std::optional<JpegStrips> JpegStrips::read(ByteView file) {
    const std::uint8_t* data = file.data();
    const std::size_t size = file.size();
    if (size < 4 || data[0] != 0xFF || data[1] != soi) return std::nullopt;

    JpegStrips strips;
    strips.file_ = file;
    Component components[3];
    int componentCount = 0;
    unsigned restartInterval = 0;

    // Segments up to and including the one scan header.
    std::size_t pos = 2;
    // Each round starts with pos on a segment's 0xFF and ends with it just past that segment.
    for (;;) {
        if (pos >= size || data[pos] != 0xFF) return std::nullopt;
        while (pos < size && data[pos] == 0xFF) ++pos;  // fill bytes
        if (size - pos < 3) return std::nullopt;
        const std::uint8_t marker = data[pos];
        const std::size_t length = be::readU16(data + pos + 1);
        // The length counts its own two bytes but not the marker, so this check keeps both body
        // and next inside the file.
        if (length < 2 || length > size - pos - 1) return std::nullopt;
        const std::uint8_t* body = data + pos + 3;
        const std::size_t bodyLength = length - 2;
        const std::size_t next = pos + 1 + length;

        if (marker == sof0 || marker == sof1) {
            // A second frame header is refused, as is any sample precision other than 8 bits.
            if (componentCount != 0 || bodyLength < 6 || body[0] != 8) return std::nullopt;
            const int height = be::readU16(body + 1);
            const int width = be::readU16(body + 3);
            const int count = body[5];
            // A zero height would be given later by a DNL segment.
            if (height == 0 || width == 0 || (count != 1 && count != 3)) return std::nullopt;
            if (bodyLength != 6 + 3 * std::size_t(count)) return std::nullopt;
            for (int i = 0; i < count; ++i) {
                const std::uint8_t* c = body + 6 + 3 * i;
                Component& component = components[i];
                component = {c[0], c[1] >> 4, c[1] & 0x0F};
                if (component.h < 1 || component.h > 4 || component.v < 1 || component.v > 4 || c[2] > 3)
                    return std::nullopt;
                for (int j = 0; j < i; ++j)
                    if (components[j].id == component.id) return std::nullopt;
            }
            // write() overwrites these two bytes in its copy of the header.
            strips.heightOffset_ = std::size_t(body + 1 - data);
            strips.height_ = height;
            strips.width_ = width;
            componentCount = count;
        } else if (marker == dri) {
            if (bodyLength != 2) return std::nullopt;
            restartInterval = be::readU16(body);
        } else if (marker == sos) {
            // One count byte, two bytes per component and three spectral bytes: 10 in all for
            // three components. The components must also come in frame header order.
            if (componentCount == 0 || bodyLength < 1 || body[0] != componentCount ||
                bodyLength != 4 + 2 * std::size_t(componentCount))
                return std::nullopt;
            for (int i = 0; i < componentCount; ++i) {
                const std::uint8_t* c = body + 1 + 2 * i;
                if (c[0] != components[i].id || (c[1] >> 4) > 3 || (c[1] & 0x0F) > 3) return std::nullopt;
            }
            const std::uint8_t* spectral = body + 1 + 2 * componentCount;
            // Coefficients 0 to 63 in one pass without successive approximation, which is what a
            // sequential scan has.
            if (spectral[0] != 0 || spectral[1] != 63 || spectral[2] != 0) return std::nullopt;
            strips.headerEnd_ = next;
            break;
        } else if (marker != dqt && marker != dht && marker != com && !isApp(marker)) {
            // Other frame types, DNL, arithmetic conditioning, reserved or misplaced markers.
            return std::nullopt;
        }
        pos = next;
    }

    // The MCU grid: one block per MCU for a single component, else the
    // largest sampling factors.
    int mcuWidth = 8, mcuHeight = 8;
    // A 4:2:0 file has 4 + 1 + 1 = 6 blocks per MCU and MCUs of 16 × 16 pixels. The format allows
    // at most 10 blocks in an interleaved MCU.
    if (componentCount == 3) {
        int blocks = 0, hMax = 1, vMax = 1;
        for (const Component& c : components) {
            blocks += c.h * c.v;
            hMax = std::max(hMax, c.h);
            vMax = std::max(vMax, c.v);
        }
        if (blocks > 10) return std::nullopt;
        mcuWidth = 8 * hMax;
        mcuHeight = 8 * vMax;
    }
    // Partly filled MCUs count as whole ones. At 1920 × 1080 with 16 × 16 MCUs there are 120 per
    // row and 68 rows; a restart interval of 240 then covers 2 rows, giving 34 intervals of 32
    // pixel rows.
    const unsigned mcusPerRow = unsigned((strips.width_ + mcuWidth - 1) / mcuWidth);
    const int mcuRows = (strips.height_ + mcuHeight - 1) / mcuHeight;
    if (restartInterval == 0 || restartInterval % mcusPerRow != 0) return std::nullopt;
    const int rowsPerInterval = int(restartInterval / mcusPerRow);
    const int intervals = (mcuRows + rowsPerInterval - 1) / rowsPerInterval;
    if (intervals < 2) return std::nullopt;
    strips.intervalRows_ = rowsPerInterval * mcuHeight;

    // Entropy-coded data: stuffed 0xFF 0x00 pairs, restart markers in exact
    // sequence, then EOI as the file's last two bytes.
    strips.starts_.reserve(std::size_t(intervals));
    strips.ends_.reserve(std::size_t(intervals));
    strips.starts_.push_back(strips.headerEnd_);
    pos = strips.headerEnd_;
    for (;;) {
        // Only a 0xFF byte can begin a marker, so everything between two of them is skipped as
        // data.
        const void* hit = pos < size ? std::memchr(data + pos, 0xFF, size - pos) : nullptr;
        if (!hit) return std::nullopt;
        const std::size_t at = std::size_t(static_cast<const std::uint8_t*>(hit) - data);
        std::size_t code = at + 1;
        while (code < size && data[code] == 0xFF) ++code;  // fill bytes
        if (code >= size) return std::nullopt;
        const std::uint8_t marker = data[code];
        pos = code + 1;
        if (marker == 0x00) continue;
        if (marker >= rst0 && marker <= rst7) {
            // The number of intervals already closed is also the index of the one ending here.
            // Markers cycle through eight values, so the ninth is RST0 again; one after the last
            // expected interval is refused.
            const int index = int(strips.ends_.size());
            if (index + 1 >= intervals || marker != rst0 + index % 8) return std::nullopt;
            // The end is the first 0xFF, which leaves out the marker and any fill bytes before it.
            strips.ends_.push_back(at);
            strips.starts_.push_back(pos);
            continue;
        }
        // Too few restart markers are noticed here. On success starts_ and ends_ both hold one
        // entry per interval.
        if (marker != eoi || pos != size || int(strips.starts_.size()) != intervals) return std::nullopt;
        strips.ends_.push_back(at);
        return strips;
    }
}

// Restart markers between the intervals are counted too. The range must not be empty, since end -
// 1 is used as an index.
std::size_t JpegStrips::entropyBytes(int first, int end) const {
    return ends_[std::size_t(end - 1)] - starts_[std::size_t(first)];
}

JpegStrips::Strip JpegStrips::write(int first, int end, Bytes& out) const {
    Strip strip;
    strip.firstRow = first * intervalRows_;
    // The last interval may be cut short by the picture's edge: of 1080 rows in 34 intervals of
    // 32, write(17, 34) covers 536 rows from row 544.
    const int endRow = end == intervals() ? height_ : end * intervalRows_;
    strip.rows = endRow - strip.firstRow;

    out.clear();
    // An upper bound, as entropyBytes() already includes the inner markers, so the buffer does not
    // grow again while intervals are appended.
    out.reserve(headerEnd_ + entropyBytes(first, end) + 2 * std::size_t(end - first));
    out.insert(out.end(), file_.begin(), file_.begin() + std::ptrdiff_t(headerEnd_));
    // The width and restart interval in the copied header still hold for the part; the height
    // alone changes.
    be::putU16(out.data() + heightOffset_, std::uint16_t(strip.rows));
    for (int i = first; i < end; ++i) {
        const std::size_t index = std::size_t(i);
        out.insert(out.end(), file_.begin() + std::ptrdiff_t(starts_[index]),
                   file_.begin() + std::ptrdiff_t(ends_[index]));
        // Each strip counts its restart markers from RST0 again.
        const int marker = i + 1 < end ? rst0 + (i - first) % 8 : eoi;
        out.push_back(0xFF);
        out.push_back(std::uint8_t(marker));
    }
    return strip;
}

}  // namespace tessam
