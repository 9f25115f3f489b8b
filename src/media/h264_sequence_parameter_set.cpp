/*
 * Works out the cropped picture size of an H.264 stream by parsing its sequence parameter set bit
 * by bit. read() checks the NAL header, hands the rest to a BitReader and walks the fields in
 * bitstream order. Fields whose values are not needed are still read, because each one fixes where
 * the next begins. The reader's failure flag stays set and failed reads give zeros, so running out
 * of data is caught once, before the size is computed.
 */
#include "media/h264_sequence_parameter_set.h"

#include <cstdint>

namespace tessam {
namespace {

// Reads the bits of a NAL unit's payload with its emulation-prevention bytes
// (00 00 03) removed. Reading past the end sets `failed` and yields zeros.
class BitReader {
public:
    // The zero count restarts after a dropped byte, so 00 00 03 00 00 03 loses both 03 bytes,
    // while a 03 after fewer than two zeros stays as data.
    explicit BitReader(ByteView nal) {
        rbsp_.reserve(nal.size());
        int zeros = 0;
        for (std::uint8_t byte : nal) {
            if (zeros >= 2 && byte == 3) {
                zeros = 0;
                continue;
            }
            zeros = byte == 0 ? zeros + 1 : 0;
            rbsp_.push_back(byte);
        }
    }

    bool failed() const { return failed_; }

    std::uint32_t bits(int count) {
        std::uint32_t value = 0;
        for (int i = 0; i < count; ++i) value = (value << 1) | bit();
        return value;
    }

    std::uint32_t bit() {
        if (position_ >= rbsp_.size() * 8) {
            failed_ = true;
            return 0;
        }
        // Most significant bit first: position 10 takes byte 1 shifted right by 5.
        const std::uint32_t value = (rbsp_[position_ / 8] >> (7 - position_ % 8)) & 1;
        ++position_;
        return value;
    }

    // Exp-Golomb; values above 2^31 - 2 do not occur in a valid set.
    std::uint32_t ue() {
        // Counts the zeros before the first 1 bit, then reads that many bits more: 00101 has two
        // zeros, and 3 + 1 gives 4.
        int leading = 0;
        while (bit() == 0) {
            if (failed_ || ++leading > 31) {
                failed_ = true;
                return 0;
            }
        }
        // Stopping at 30 zeros lets callers add 1 to a result without wrapping.
        if (leading == 31) {
            failed_ = true;
            return 0;
        }
        return (std::uint32_t(1) << leading) - 1 + bits(leading);
    }

    // Odd codes are positive and even ones zero or negative: 1, 2, 3, 4 become 1, -1, 2, -2.
    std::int32_t se() {
        const std::uint32_t code = ue();
        return (code & 1) ? std::int32_t((code + 1) / 2) : -std::int32_t(code / 2);
    }

private:
    Bytes rbsp_;
    std::size_t position_ = 0;
    bool failed_ = false;
};

// Profiles whose sets carry the chroma, bit depth and scaling fields. A wrong answer here would
// shift every field that follows.
bool hasChromaSyntax(int profile) {
    switch (profile) {
        case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128: case 138:
        case 139: case 134: case 135:
            return true;
        default:
            return false;
    }
}

// Once next is 0 no further deltas are coded, so the loop stops consuming bits. A first delta of
// -8 does this at once: (8 - 8 + 256) % 256 is 0.
bool skipScalingList(BitReader& reader, int size) {
    int last = 8, next = 8;
    for (int j = 0; j < size; ++j) {
        if (next != 0) {
            const std::int32_t delta = reader.se();
            if (delta < -128 || delta > 127) return false;
            next = (last + delta + 256) % 256;
        }
        last = next == 0 ? last : next;
    }
    return !reader.failed();
}

}  // namespace

std::optional<H264SequenceParameterSet> H264SequenceParameterSet::read(ByteView nal) {
    // These four bytes are also what the decoder's rebuild() indexes as sps[1] to sps[3] after a
    // successful read.
    if (nal.size() < 4) return std::nullopt;
    // forbidden_zero_bit 0, nal_unit_type 7
    if ((nal[0] & 0x80) != 0 || (nal[0] & 0x1F) != 7) return std::nullopt;
    BitReader reader(nal.subspan(1));
    H264SequenceParameterSet sps;
    sps.profile = int(reader.bits(8));
    reader.bits(8);  // constraint flags
    reader.bits(8);  // level
    if (reader.ue() > 31) return std::nullopt;

    bool separateColourPlanes = false;
    if (hasChromaSyntax(sps.profile)) {
        const std::uint32_t chroma = reader.ue();
        if (chroma > 3) return std::nullopt;
        sps.chromaFormat = int(chroma);
        if (chroma == 3) separateColourPlanes = reader.bit() != 0;
        if (reader.ue() > 6 || reader.ue() > 6) return std::nullopt;  // bit depths
        reader.bit();  // qpprime_y_zero_transform_bypass_flag
        if (reader.bit()) {
            // The first six lists have 16 entries and the others 64; 4:4:4 has four more of the
            // large ones.
            const int lists = chroma == 3 ? 12 : 8;
            for (int i = 0; i < lists; ++i)
                if (reader.bit() && !skipScalingList(reader, i < 6 ? 16 : 64)) return std::nullopt;
        }
    }
    if (reader.ue() > 12) return std::nullopt;  // log2_max_frame_num_minus4
    const std::uint32_t pocType = reader.ue();
    if (pocType == 0) {
        if (reader.ue() > 12) return std::nullopt;
    } else if (pocType == 1) {
        reader.bit();
        reader.se();
        reader.se();
        const std::uint32_t cycle = reader.ue();
        if (cycle > 255) return std::nullopt;
        for (std::uint32_t i = 0; i < cycle && !reader.failed(); ++i) reader.se();
    } else if (pocType != 2) {
        return std::nullopt;
    }
    if (reader.ue() > 16) return std::nullopt;  // max_num_ref_frames
    reader.bit();                               // gaps_in_frame_num_value_allowed_flag
    const std::uint32_t widthInMbs = reader.ue() + 1;
    const std::uint32_t heightInMapUnits = reader.ue() + 1;
    const bool frameMbsOnly = reader.bit() != 0;
    if (!frameMbsOnly) reader.bit();  // mb_adaptive_frame_field_flag
    reader.bit();                     // direct_8x8_inference_flag
    std::uint32_t cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;
    if (reader.bit()) {
        cropLeft = reader.ue();
        cropRight = reader.ue();
        cropTop = reader.ue();
        cropBottom = reader.ue();
    }
    // Must come before the size is used: zeros from a truncated set would pass the range checks
    // above.
    if (reader.failed()) return std::nullopt;
    // Far beyond any size a payload can carry; keeps the arithmetic small.
    if (widthInMbs > 1024 || heightInMapUnits > 1024) return std::nullopt;

    const int chromaArrayType = separateColourPlanes ? 0 : sps.chromaFormat;
    const int subWidth = sps.chromaFormat == 1 || sps.chromaFormat == 2 ? 2 : 1;
    const int subHeight = sps.chromaFormat == 1 ? 2 : 1;
    // When field coding is allowed, a map unit spans two macroblock rows: 34 units give 34 * 16 *
    // 2 = 1088 rows.
    const std::int64_t fieldFactor = frameMbsOnly ? 1 : 2;
    // Crop offsets count chroma samples, so 4:2:0 crops in steps of two pixels; monochrome and
    // separately coded planes crop in single luma columns.
    const std::int64_t cropUnitX = chromaArrayType == 0 ? 1 : subWidth;
    const std::int64_t cropUnitY = chromaArrayType == 0 ? fieldFactor : subHeight * fieldFactor;
    const std::int64_t fullWidth = std::int64_t(widthInMbs) * 16;
    const std::int64_t fullHeight = std::int64_t(heightInMapUnits) * 16 * fieldFactor;
    // With 68 map units, 4:2:0 and no field coding, cropBottom 4 removes 8 of 1088 rows and leaves
    // 1080. The offsets can approach 2^31 and are multiplied by up to 4, hence 64 bits.
    const std::int64_t width = fullWidth - cropUnitX * (std::int64_t(cropLeft) + cropRight);
    const std::int64_t height = fullHeight - cropUnitY * (std::int64_t(cropTop) + cropBottom);
    if (width < 1 || height < 1) return std::nullopt;
    sps.width = int(width);
    sps.height = int(height);
    return sps;
}

}  // namespace tessam
