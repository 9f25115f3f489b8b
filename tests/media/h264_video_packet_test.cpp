/*
 * Checks the limits and the byte layout of the H.264 video payload handled by H264VideoPacket. A
 * Layout describes a payload by its sizes, build turns it into bytes whether or not they are
 * valid, and parses reduces the parser's answer to true or false. Starting from a valid default,
 * the tests change one property at a time, so a refusal points to that property. The last test
 * goes the other way, from make through parse.
 */
#include <gtest/gtest.h>

#include "base/byte_order.h"
#include "media/h264_video_packet.h"

namespace tessam {
namespace {

// The default is a valid payload. Parameter sets and units are given as byte counts only, since
// build fills them with repeated bytes.
struct Layout {
    std::uint8_t flag = 1;
    int width = 640;
    int height = 480;
    std::size_t sps = 10;
    std::size_t pps = 4;
    std::vector<std::size_t> nals = {20};
    std::size_t trailing = 0;
};

Bytes build(const Layout& layout) {
    // The fixed header takes 13 bytes: four of magic, one flag byte and four big-endian 16-bit
    // numbers. Both parameter sets follow, then each unit behind its own 32-bit length.
    Bytes out = {'U', 'L', 'V', '1', layout.flag};
    be::appendU16(out, std::uint16_t(layout.width));
    be::appendU16(out, std::uint16_t(layout.height));
    be::appendU16(out, std::uint16_t(layout.sps));
    be::appendU16(out, std::uint16_t(layout.pps));
    out.insert(out.end(), layout.sps, 0x67);
    out.insert(out.end(), layout.pps, 0x68);
    for (auto n : layout.nals) {
        be::appendU32(out, std::uint32_t(n));
        out.insert(out.end(), n, 0x65);
    }
    out.insert(out.end(), layout.trailing, 0);
    return out;
}

// Refusal has to arrive as WireError::invalidPacket; another WireError value still returns false
// but also fails the running test. Exceptions of other types pass through.
bool parses(const Bytes& payload) {
    try {
        H264VideoPacket::parse(payload);
        return true;
    } catch (const WireError& error) {
        EXPECT_EQ(error, WireError::invalidPacket);
        return false;
    }
}

TEST(H264VideoPacket, CheapTestsLookOnlyAtMagicAndFlagBit) {
    // There is no flag byte after the magic, so isKeyframe must answer false for a payload this
    // short.
    const Bytes magicOnly = {'U', 'L', 'V', '1'};
    EXPECT_TRUE(H264VideoPacket::isH264(magicOnly));
    EXPECT_FALSE(H264VideoPacket::isKeyframe(magicOnly));
    EXPECT_FALSE(parses(magicOnly));
    const Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10};
    EXPECT_FALSE(H264VideoPacket::isH264(jpeg));
    EXPECT_FALSE(H264VideoPacket::isKeyframe(jpeg));

    // Only the lowest bit decides isKeyframe, so 2 is no keyframe and 3 is one, yet parse refuses
    // both: the cheap tests accept more than the parser does.
    Layout two;
    two.flag = 2;
    EXPECT_FALSE(H264VideoPacket::isKeyframe(build(two)));
    EXPECT_FALSE(parses(build(two)));
    Layout three;
    three.flag = 3;
    EXPECT_TRUE(H264VideoPacket::isKeyframe(build(three)));
    EXPECT_FALSE(parses(build(three)));
}

TEST(H264VideoPacket, LayoutLimits) {
    struct Case {
        const char* name;
        Layout layout;
        bool valid;
    };
    // Returns a default Layout with one change, keeping each row of the table to the value it is
    // about.
    auto with = [](auto change) {
        Layout l;
        change(l);
        return l;
    };
    const Case cases[] = {
        {"plain", Layout{}, true},
        {"largest picture", with([](Layout& l) { l.width = 1920; l.height = 4096; }), true},
        {"width 1921", with([](Layout& l) { l.width = 1921; }), false},
        {"width 0", with([](Layout& l) { l.width = 0; }), false},
        {"height 4097", with([](Layout& l) { l.height = 4097; }), false},
        {"sps 0", with([](Layout& l) { l.sps = 0; }), false},
        {"pps 4097", with([](Layout& l) { l.pps = 4097; }), false},
        {"sps and pps 4096", with([](Layout& l) { l.sps = 4096; l.pps = 4096; }), true},
        {"empty sample", with([](Layout& l) { l.nals = {}; }), false},
        {"512 one-byte units", with([](Layout& l) { l.nals.assign(512, 1); }), true},
        {"513 one-byte units", with([](Layout& l) { l.nals.assign(513, 1); }), false},
        {"zero-length unit", with([](Layout& l) { l.nals = {5, 0, 5}; }), false},
        {"three trailing bytes", with([](Layout& l) { l.trailing = 3; }), false},
        {"one trailing byte", with([](Layout& l) { l.trailing = 1; }), false},
    };
    for (const auto& c : cases) EXPECT_EQ(parses(build(c.layout)), c.valid) << c.name;

    auto overlong = build(Layout{});
    // The first unit's length sits at offset 27, after the header, 10 bytes of SPS and 4 of PPS.
    // It claims 21 bytes where 20 are left.
    be::putU32(&overlong[13 + 10 + 4], 21);  // one more than remains
    EXPECT_FALSE(parses(overlong));
}

TEST(H264VideoPacket, WholePayloadSizeLimit) {
    Layout biggest;
    // Subtracts the header, both parameter sets and the unit's four-byte length, so the whole
    // payload lands exactly on the limit. One more byte must be refused.
    biggest.nals = {1'500'000 - 13 - 10 - 4 - 4};
    EXPECT_EQ(build(biggest).size(), 1'500'000u);
    EXPECT_TRUE(parses(build(biggest)));
    biggest.nals[0] += 1;
    EXPECT_FALSE(parses(build(biggest)));
}

TEST(H264VideoPacket, MakeAndParseRoundTrip) {
    const Bytes sps = {0x67, 1, 2, 3}, pps = {0x68, 9};
    Bytes sample;
    // The sample already carries the length in front of its unit; make takes it in this form and
    // parse gives it back unchanged.
    be::appendU32(sample, 3);
    sample.insert(sample.end(), {0x65, 7, 7});
    auto payload = H264VideoPacket::make(sample, sps, pps, true, 1280, 720);
    ASSERT_TRUE(payload.has_value());
    auto packet = H264VideoPacket::parse(*payload);
    EXPECT_TRUE(packet.keyframe);
    EXPECT_EQ(packet.width, 1280);
    EXPECT_EQ(packet.height, 720);
    EXPECT_EQ(packet.sps, sps);
    EXPECT_EQ(packet.pps, pps);
    EXPECT_EQ(packet.sample, sample);
    // Unlike parse, make reports bad input through an empty result. The last sample fills the size
    // limit by itself, so the header and parameter sets would take the payload to 1,500,019 bytes.
    EXPECT_FALSE(H264VideoPacket::make(sample, Bytes{}, pps, true, 16, 16).has_value());
    EXPECT_FALSE(H264VideoPacket::make(Bytes{}, sps, pps, true, 16, 16).has_value());
    EXPECT_FALSE(H264VideoPacket::make(Bytes(1'500'000, 0), sps, pps, true, 16, 16).has_value());
}

}  // namespace
}  // namespace tessam
