/*
 * Fills packets of several lengths from a seeded generator, stamps each and compares the four
 * bytes at offset 8 with the value usrsctp computes, then flips one bit and expects a refusal.
 */
#include <gtest/gtest.h>

#include <usrsctp.h>

#include <cstring>
#include <random>

#include "rtc/sctp_checksum.h"

namespace tessam::rtc {
namespace {

// The processor's CRC32c must give exactly what usrsctp's own code gives, or
// every peer would drop our packets.
TEST(SctpChecksum, MatchesTheLibrarysChecksumAndCatchesAnyChangedByte) {
    if (!SctpChecksum::available()) GTEST_SKIP() << "no CRC instruction";
    std::mt19937 random(5);
    for (std::size_t size : {std::size_t(12), std::size_t(13), std::size_t(28), std::size_t(1'172),
                             std::size_t(1'999)}) {
        Bytes packet(size);
        for (auto& b : packet) b = std::uint8_t(random());
        // The sum is taken over a packet whose checksum field holds zero, so the field is cleared
        // before usrsctp reads it.
        packet[8] = packet[9] = packet[10] = packet[11] = 0;
        const std::uint32_t expected = usrsctp_crc32c(packet.data(), packet.size());
        SctpChecksum::stamp(packet.data(), packet.size());
        std::uint32_t stored;
        std::memcpy(&stored, packet.data() + 8, 4);
        EXPECT_EQ(stored, expected) << size;
        EXPECT_TRUE(SctpChecksum::valid(packet)) << size;
        // Byte 9 lies in the stored checksum itself.
        for (std::size_t at : {std::size_t(0), std::size_t(9), size - 1}) {
            auto changed = packet;
            changed[at] ^= 0x10;
            EXPECT_FALSE(SctpChecksum::valid(changed)) << size << " byte " << at;
        }
    }
    // Too short to hold the field at bytes 8 to 11.
    EXPECT_FALSE(SctpChecksum::valid(Bytes(11, 0)));
}

}  // namespace
}  // namespace tessam::rtc
