/*
 * Feeds frames to PacketParser and checks when it returns packets, waits for more bytes or
 * refuses. A frame is a four-byte big-endian length, a kind byte, an eight-byte pts and the
 * payload. The parser keeps unfinished bytes between append() calls, and a refused frame stays at
 * the front of its buffer, so tests use a fresh parser for each refusal. Frames come either from
 * Packet or, when they must be able to break the rules, from frame().
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>

#include "base/byte_order.h"
#include "wire/packet_parser.h"

namespace tessam {
namespace {

// Writes the bytes by hand, without Packet, so a test can choose a kind, pts or size that must be
// refused.
Bytes frame(std::uint8_t kind, double pts, std::size_t payloadSize, std::uint8_t fill = 0xAB) {
    Bytes out(Packet::headerSize + payloadSize, fill);
    // The length leaves out its own four bytes and counts the kind (1), the pts (8) and the
    // payload. A 20-byte payload gives 29 in a frame of 33 bytes.
    be::putU32(out.data(), std::uint32_t(9 + payloadSize));
    out[4] = kind;
    be::putDouble(out.data() + 5, pts);
    return out;
}

Bytes lengthOnly(std::uint32_t length) {
    Bytes out(4);
    be::putU32(out.data(), length);
    return out;
}

bool refuses(PacketParser& parser, ByteView bytes) {
    try {
        parser.append(bytes);
    } catch (const WireError& error) {
        // Only invalidPacket counts as a refusal; another WireError, or no exception at all, gives
        // false.
        return error == WireError::invalidPacket;
    }
    return false;
}

TEST(PacketParser, EncodedEmptyPacketIsThirteenBytesAndRoundTrips) {
    const double pts = -1.0;
    Packet packet(PacketKind::heartbeat, pts);
    auto bytes = packet.encoded();
    ASSERT_EQ(bytes.size(), 13u);
    // A length of 9 with the high byte first, then 11, the heartbeat's raw kind.
    EXPECT_EQ((Bytes{bytes.begin(), bytes.begin() + 5}), (Bytes{0, 0, 0, 9, 11}));
    PacketParser parser;
    auto packets = parser.append(bytes);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].kind, PacketKind::heartbeat);
    // Comparing the bits is stricter than ==, which treats 0.0 and -0.0 as equal.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(packets[0].pts), std::bit_cast<std::uint64_t>(pts));
    EXPECT_TRUE(packets[0].payload.empty());
}

TEST(PacketParser, RandomFramesInRandomChunksComeBackIdentical) {
    std::mt19937 random(7);
    std::vector<Packet> sent;
    Bytes stream;
    for (int i = 0; i < 300; ++i) {
        // Raw kinds start at 1; 0 is refused as unknown.
        auto kind = static_cast<PacketKind>(1 + random() % packetKindCount);
        auto limit = payloadLimit(kind);
        std::size_t size = std::min<std::size_t>(limit.maximum, limit.minimum + random() % 3000);
        // Rounds down to a whole number of units: with a unit of 8, 2,999 becomes 2,992. The
        // result stays at or above the minimum as long as the minimum is itself a multiple of the
        // unit.
        size -= size % limit.unit;
        Bytes payload(size);
        for (auto& b : payload) b = std::uint8_t(random());
        double pts = std::bit_cast<double>((std::uint64_t(random()) << 20) | random());  // any finite pattern
        if (!std::isfinite(pts)) pts = 0.5;
        sent.emplace_back(kind, pts, SharedBytes(std::move(payload)));
        // Appends to the stream, so the frames lie end to end with nothing between them to mark a
        // boundary.
        sent.back().encodeInto(stream);
    }
    PacketParser parser;
    std::vector<Packet> received;
    for (std::size_t at = 0; at < stream.size();) {
        // About one chunk in five is a single byte, to split headers at awkward places. The others
        // run from 0 to 3,999 bytes, cut to what is left; a chunk of 0 is an empty append, and the
        // loop simply draws again.
        std::size_t chunk = std::min<std::size_t>(stream.size() - at, random() % 5 == 0 ? 1 : random() % 4000);
        for (auto& p : parser.append(ByteView(stream.data() + at, chunk))) received.push_back(p);
        at += chunk;
    }
    ASSERT_EQ(received.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(received[i].kind, sent[i].kind);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(received[i].pts), std::bit_cast<std::uint64_t>(sent[i].pts));
        EXPECT_EQ(received[i].payload, sent[i].payload);
    }
    // Nothing may remain once the last frame has been cut.
    EXPECT_EQ(parser.buffered(), 0u);
}

TEST(PacketParser, FrameByteByByteIsReturnedOnceByTheLastByte) {
    auto bytes = frame(rawValue(PacketKind::pairing), 2.5, 20);
    PacketParser parser;
    // Stops one byte short: the first 32 of 33 bytes must return nothing.
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i) EXPECT_TRUE(parser.append(ByteView(&bytes[i], 1)).empty());
    EXPECT_EQ(parser.append(ByteView(&bytes.back(), 1)).size(), 1u);
    // An empty append must not return the finished frame again.
    EXPECT_TRUE(parser.append({}).empty());
}

TEST(PacketParser, ThreeFramesAndAPartialFourth) {
    Bytes stream;
    for (auto kind : {PacketKind::hello, PacketKind::video, PacketKind::voice})
        Packet(kind, 1, SharedBytes(Bytes(16, 1))).encodeInto(stream);
    auto fourth = Packet(PacketKind::input, 0, SharedBytes(Bytes(5, 2))).encoded();
    // The fourth frame is 13 + 5 = 18 bytes and 15 of them go in, so its header is complete but
    // its payload is not.
    stream.insert(stream.end(), fourth.begin(), fourth.end() - 3);
    PacketParser parser;
    auto packets = parser.append(stream);
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(packets[0].kind, PacketKind::hello);
    EXPECT_EQ(packets[1].kind, PacketKind::video);
    EXPECT_EQ(packets[2].kind, PacketKind::voice);
    auto rest = parser.append(ByteView(fourth.data() + fourth.size() - 3, 3));
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0].kind, PacketKind::input);
}

TEST(PacketParser, LengthIsCheckedAsSoonAsFourBytesArrive) {
    // Valid lengths run from 9, an empty payload, to 2,000,000; 8 and 2,000,001 are the nearest
    // values outside.
    for (std::uint32_t length : {0u, 8u, 2'000'001u, 0xFFFFFFFFu}) {
        PacketParser parser;
        auto bytes = lengthOnly(length);
        // Three bytes do not settle the length. The fourth does, and the refusal must come then,
        // without waiting for a body that may never arrive.
        EXPECT_TRUE(parser.append(ByteView(bytes.data(), 3)).empty());
        EXPECT_TRUE(refuses(parser, ByteView(bytes.data() + 3, 1))) << length;
    }
    PacketParser parser;
    EXPECT_TRUE(parser.append(lengthOnly(2'000'000)).empty());  // waits for the whole frame
}

TEST(PacketParser, LargestLengthWaitsAndIsThenRefusedByTheVideoLimit) {
    // The length field is at its allowed maximum, but the payload of 1,999,991 bytes is over the
    // 1,500,000 that video may carry. That second limit is applied once the frame is complete,
    // hence the wait for the last byte.
    auto bytes = frame(rawValue(PacketKind::video), 0, 2'000'000 - 9);
    PacketParser parser;
    EXPECT_TRUE(parser.append(ByteView(bytes.data(), bytes.size() - 1)).empty());
    EXPECT_TRUE(refuses(parser, ByteView(&bytes.back(), 1)));
}

TEST(PacketParser, RefusesUnknownKindsAndNonFinitePts) {
    for (std::uint8_t kind : {std::uint8_t(0), std::uint8_t(41), std::uint8_t(255)}) {
        PacketParser parser;
        // The length of 9 and the pts are valid here, so the kind is the one thing to refuse.
        EXPECT_TRUE(refuses(parser, frame(kind, 0, 0))) << int(kind);
    }
    for (double pts : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                       std::numeric_limits<double>::quiet_NaN()}) {
        PacketParser parser;
        // Video accepts an empty payload, which leaves the pts as the only fault.
        EXPECT_TRUE(refuses(parser, frame(rawValue(PacketKind::video), pts, 0)));
    }
    // Negative values, negative zero and the smallest subnormal are all finite and must pass.
    for (double pts : {-1.0, 0.0, -0.0, std::numeric_limits<double>::denorm_min()}) {
        PacketParser parser;
        EXPECT_EQ(parser.append(frame(rawValue(PacketKind::video), pts, 0)).size(), 1u);
    }
}

TEST(PacketParser, PayloadLimitsOfEveryKind) {
    struct Case {
        PacketKind kind;
        std::size_t size;
        bool accepted;
    };
    // Most entries sit on a limit or one step past it, such as 24 and 25 or 262,168 and 262,169
    // for fileChunk. Program refuses 12 although it accepts 8 and 65,536, because its payload must
    // also be a whole number of units.
    const Case cases[] = {
        {PacketKind::heartbeat, 0, true},        {PacketKind::program, 0, false},
        {PacketKind::program, 8, true},          {PacketKind::program, 12, false},
        {PacketKind::program, 65'536, true},     {PacketKind::voice, 65'544, false},
        {PacketKind::voice, 8, true},            {PacketKind::fileChunk, 24, false},
        {PacketKind::fileChunk, 25, true},       {PacketKind::fileChunk, 262'168, true},
        {PacketKind::fileChunk, 262'169, false}, {PacketKind::opusVoice, 0, false},
        {PacketKind::opusVoice, 1, true},        {PacketKind::opusProgram, 4'096, true},
        {PacketKind::opusVoice, 4'097, false},   {PacketKind::video, 0, true},
        {PacketKind::video, 1'500'000, true},    {PacketKind::video, 1'500'001, false},
        {PacketKind::fileClipboard, 65'536, true}, {PacketKind::fileClipboard, 65'537, false},
        {PacketKind::pairing, 1'024, true},      {PacketKind::pairing, 1'025, false},
        {PacketKind::recordClockReply, 1'025, false}, {PacketKind::hello, 1'024, true},
    };
    for (const auto& c : cases) {
        PacketParser parser;
        auto bytes = frame(rawValue(c.kind), 0, c.size);
        if (c.accepted) {
            auto packets = parser.append(bytes);
            ASSERT_EQ(packets.size(), 1u) << packetKindName(c.kind) << " " << c.size;
            EXPECT_EQ(packets[0].payload.size(), c.size);
        } else {
            EXPECT_TRUE(refuses(parser, bytes)) << packetKindName(c.kind) << " " << c.size;
        }
    }
}

TEST(PacketParser, BufferCapCountsBufferedPlusIncomingBytes) {
    // 2,000,000 buffered bytes: an incomplete frame announcing the largest length.
    auto big = frame(rawValue(PacketKind::video), 0, 2'000'000 - 9);
    PacketParser refused;
    // The whole frame is 2,000,004 bytes, so it stays four short and nothing is cut.
    ASSERT_TRUE(refused.append(ByteView(big.data(), 2'000'000)).empty());
    // 2,000,000 + 65,537 is 2,065,537, one over the cap.
    EXPECT_TRUE(refuses(refused, Bytes(65'537)));
    EXPECT_EQ(refused.buffered(), 2'000'000u);  // the cap leaves the buffer as it was

    // 65,536 more bytes pass the cap; the completed frame then fails the video limit
    // and stays at the front of the buffer.
    PacketParser admitted;
    ASSERT_TRUE(admitted.append(ByteView(big.data(), 2'000'000)).empty());
    EXPECT_TRUE(refuses(admitted, Bytes(65'536)));
    // Both refusals throw the same error, so the count tells them apart: here the new bytes were
    // taken in before the frame was refused.
    EXPECT_EQ(admitted.buffered(), 2'065'536u);
}

TEST(PacketParser, RefusalDropsThePacketsCutInTheSameCall) {
    Bytes stream;
    Packet(PacketKind::hello, 0, SharedBytes::fromText("a")).encodeInto(stream);
    Packet(PacketKind::accepted, 0, SharedBytes::fromText("b")).encodeInto(stream);
    auto bad = frame(0, 0, 0);
    stream.insert(stream.end(), bad.begin(), bad.end());
    PacketParser parser;
    // The two good frames are cut first, but the exception takes the place of the return value, so
    // the caller gets neither.
    EXPECT_TRUE(refuses(parser, stream));
    EXPECT_EQ(parser.buffered(), bad.size());  // the refused frame stays at the front
}

}  // namespace
}  // namespace tessam
