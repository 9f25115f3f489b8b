/*
 * Checks that H264SequenceParameterSet::read finds the cropped picture size in a sequence
 * parameter set and refuses damaged ones. Input comes from two sources: x264Sps asks a real
 * encoder for its header, while BitWriter assembles sets bit by bit for fields and errors that the
 * chosen encoder settings don't cover. Both yield the unit from its 0x67 header byte on, without a
 * length prefix or start code, which is the form read is given here.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include <x264.h>

#include "media/h264_sequence_parameter_set.h"

namespace tessam {
namespace {

// The tables fill this by position, so the order of the fields matters; the defaults mean
// progressive 4:2:0 with flat scaling.
struct X264Settings {
    int width;
    int height;
    const char* profile;
    bool interlaced = false;
    int cqm = X264_CQM_FLAT;
    int csp = X264_CSP_I420;
};

// The sequence parameter set x264 writes for these settings.
Bytes x264Sps(const X264Settings& settings) {
    x264_param_t param;
    x264_param_default_preset(&param, "ultrafast", "zerolatency");
    param.i_log_level = X264_LOG_NONE;
    param.i_width = settings.width;
    param.i_height = settings.height;
    param.i_csp = settings.csp;
    param.b_interlaced = settings.interlaced;
    param.i_cqm_preset = settings.cqm;
    param.b_annexb = 0;
    // Applied after the other settings, because it restricts or rejects what is already in param.
    // A refusal gives empty bytes, which the callers assert against.
    if (x264_param_apply_profile(&param, settings.profile) < 0) return {};
    x264_t* encoder = x264_encoder_open(&param);
    if (!encoder) return {};
    x264_nal_t* nals = nullptr;
    int count = 0;
    Bytes sps;
    // With b_annexb at 0 each unit starts with a four-byte length, which the + 4 skips. The units
    // belong to the encoder, so the bytes are copied before it is closed.
    if (x264_encoder_headers(encoder, &nals, &count) >= 0)
        for (int i = 0; i < count; ++i)
            if (nals[i].i_type == NAL_SPS) sps.assign(nals[i].p_payload + 4, nals[i].p_payload + nals[i].i_payload);
    x264_encoder_close(encoder);
    return sps;
}

TEST(H264SequenceParameterSet, ReadsThePictureSizeOfEveryLayout) {
    // Sizes that are not whole macroblocks depend on cropping: 718 rows are coded as 45 * 16 = 720
    // with 2 cropped. Field coding counts height in units of 32 rows, so 770 becomes 800, and
    // 4:4:4 crops in steps of one pixel instead of two.
    const X264Settings cases[] = {
        {1920, 1080, "main"},
        {1280, 718, "main"},
        {2, 2, "main"},
        {1366, 768, "baseline"},
        {1920, 4096, "main"},
        {640, 360, "high", false, X264_CQM_JVT},               // scaling lists
        {720, 576, "main", true},                               // field coding
        {1918, 1078, "high444", false, X264_CQM_JVT, X264_CSP_I444},
        {1366, 770, "high422", true, X264_CQM_FLAT, X264_CSP_I422},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " " << c.profile);
        const Bytes nal = x264Sps(c);
        ASSERT_FALSE(nal.empty());
        const auto sps = H264SequenceParameterSet::read(nal);
        ASSERT_TRUE(sps);
        EXPECT_EQ(sps->width, c.width);
        EXPECT_EQ(sps->height, c.height);
    }
}

// Writes the bits of a hand-made parameter set.
class BitWriter {
public:
    void bits(std::uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) bit((value >> i) & 1);
    }
    // A fresh zero byte is started every eight bits and filled from the top, so unused low bits
    // stay zero.
    void bit(unsigned b) {
        if (used_ % 8 == 0) bytes_.push_back(0);
        if (b) bytes_.back() |= std::uint8_t(0x80 >> (used_ % 8));
        ++used_;
    }
    // Unsigned Exp-Golomb: value + 1 in binary, preceded by one zero fewer than it has digits. For
    // 4 the code is 101, length is 2, and 00101 is written.
    void ue(std::uint32_t value) {
        const std::uint32_t code = value + 1;
        int length = 0;
        while ((code >> length) > 1) ++length;
        bits(0, length);
        bits(code, length + 1);
    }
    // Signed values alternate around zero: 1 maps to 1, -1 to 2 and -2 to 4.
    void se(std::int32_t value) { ue(value > 0 ? std::uint32_t(2 * value - 1) : std::uint32_t(-2 * value)); }
    Bytes finish() {
        bit(1);  // rbsp stop bit
        return bytes_;
    }

private:
    Bytes bytes_;
    int used_ = 0;
};

// Baseline, picture order type 1 with a cycle, cropping on all four sides.
Bytes handMadeSps(std::uint32_t pocType, std::uint32_t cycle) {
    BitWriter w;
    w.bits(0x67, 8);
    w.bits(66, 8);
    w.bits(0, 8);
    w.bits(30, 8);
    w.ue(0);   // id
    w.ue(0);   // log2_max_frame_num_minus4
    w.ue(pocType);
    // Each order type has its own fields: type 1 an offset list, type 0 a single number, type 2
    // none. Type 3 also adds none, so its number alone has to cause the refusal.
    if (pocType == 1) {
        w.bit(0);
        w.se(-2);
        w.se(1);
        w.ue(cycle);
        for (std::uint32_t i = 0; i < cycle; ++i) w.se(std::int32_t(i) - 1);
    } else if (pocType == 0) {
        w.ue(2);
    }
    w.ue(1);                 // max_num_ref_frames
    w.bit(0);
    w.ue(40 - 1);            // 640 wide
    w.ue(23 - 1);            // 368 high
    w.bit(1);                // frame_mbs_only
    w.bit(1);                // direct_8x8
    w.bit(1);                // cropping
    // Left, right, top, bottom, in units of two pixels for 4:2:0 frames: 2 * (1 + 2) columns and 2
    // * (3 + 1) rows go, leaving 634 x 360.
    w.ue(1);
    w.ue(2);
    w.ue(3);
    w.ue(1);
    w.bit(0);                // no VUI
    return w.finish();
}

TEST(H264SequenceParameterSet, HandMadeSetsAndBrokenOnes) {
    auto sps = H264SequenceParameterSet::read(handMadeSps(1, 3));
    ASSERT_TRUE(sps);
    EXPECT_EQ(sps->width, 640 - 2 * 3);
    EXPECT_EQ(sps->height, 368 - 2 * 4);
    EXPECT_TRUE(H264SequenceParameterSet::read(handMadeSps(2, 0)));
    EXPECT_FALSE(H264SequenceParameterSet::read(handMadeSps(3, 0)));    // no such order type
    EXPECT_FALSE(H264SequenceParameterSet::read(handMadeSps(1, 256)));  // cycle too long

    const Bytes good = x264Sps({1920, 1080, "main"});
    ASSERT_FALSE(good.empty());
    // Cut anywhere before the size and cropping fields end (the video usability part follows them).
    for (std::size_t cut = 0; cut < 9; ++cut)
        EXPECT_FALSE(H264SequenceParameterSet::read(ByteView(good).first(cut)).has_value()) << cut;
    Bytes pps = good;
    // The low five bits of the first byte are the unit type: 0x67 is type 7, a sequence parameter
    // set, and 0x68 is type 8, a picture parameter set. The top bit, set further down, must be
    // zero.
    pps[0] = 0x68;
    EXPECT_FALSE(H264SequenceParameterSet::read(pps));
    Bytes forbidden = good;
    forbidden[0] |= 0x80;
    EXPECT_FALSE(H264SequenceParameterSet::read(forbidden));
    // Cropping that eats the whole picture.
    BitWriter w;
    w.bits(0x67, 8); w.bits(66, 8); w.bits(0, 8); w.bits(30, 8);
    // One macroblock each way, so 16 x 16; cropping 4 + 4 units of two pixels from the sides
    // leaves a width of 0.
    w.ue(0); w.ue(0); w.ue(2); w.ue(1); w.bit(0); w.ue(0); w.ue(0); w.bit(1); w.bit(1);
    w.bit(1); w.ue(4); w.ue(4); w.ue(0); w.ue(0); w.bit(0);
    EXPECT_FALSE(H264SequenceParameterSet::read(w.finish()));
}

TEST(H264SequenceParameterSet, EmulationPreventionBytesAreRemoved) {
    // Profile 0, no constraint flags, level 1: the bytes 00 00 01 need escaping.
    BitWriter w;
    w.bits(0x67, 8); w.bits(0, 8); w.bits(0, 8); w.bits(1, 8);
    w.ue(0); w.ue(0); w.ue(2); w.ue(0); w.bit(0); w.ue(0); w.ue(0); w.bit(1); w.bit(1); w.bit(0); w.bit(0);
    Bytes raw = w.finish();
    Bytes escaped;
    int zeros = 0;
    // A 3 goes in before any byte of 0 to 3 that follows two zeros, and it ends the run of zeros.
    // Here 67 00 00 01 becomes 67 00 00 03 01; a reader that kept the 3 would take it for the
    // level and misplace every later field.
    for (std::uint8_t b : raw) {
        if (zeros >= 2 && b <= 3) {
            escaped.push_back(3);
            zeros = 0;
        }
        escaped.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    // Equal sizes would mean nothing was escaped and the test proved nothing.
    ASSERT_NE(escaped.size(), raw.size());
    const auto sps = H264SequenceParameterSet::read(escaped);
    ASSERT_TRUE(sps);
    EXPECT_EQ(sps->width, 16);
    EXPECT_EQ(sps->height, 16);
}

}  // namespace
}  // namespace tessam
