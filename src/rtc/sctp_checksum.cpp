/*
 * Computes the CRC32c in three runs, the 8 bytes before the checksum field, four zeros in its
 * place and the rest from byte 12, so a packet gives the same value before and after stamping.
 */
#include "rtc/sctp_checksum.h"

#include <nmmintrin.h>

#include <cstring>

namespace tessam::rtc {
namespace {

constexpr std::size_t checksumAt = 8;
constexpr std::size_t headerSize = 12;

// Needs a processor with SSE4.2, so callers must ask available() first. Takes 8 bytes a step, then
// single bytes: 20 bytes make two steps and four singles.
__attribute__((target("sse4.2"))) std::uint32_t extend(std::uint32_t crc, const std::uint8_t* data, std::size_t size) {
    std::uint64_t wide = crc;
    while (size >= 8) {
        std::uint64_t word;
        std::memcpy(&word, data, 8);
        wide = _mm_crc32_u64(wide, word);
        data += 8;
        size -= 8;
    }
    crc = static_cast<std::uint32_t>(wide);
    while (size--) crc = _mm_crc32_u8(crc, *data++);
    return crc;
}

}  // namespace

bool SctpChecksum::available() {
    static const bool present = __builtin_cpu_supports("sse4.2");
    return present;
}

std::uint32_t SctpChecksum::of(ByteView packet) {
    if (packet.size() < headerSize) return 0;
    static const std::uint8_t zero[4] = {};
    std::uint32_t crc = extend(0xffffffff, packet.data(), checksumAt);
    crc = extend(crc, zero, sizeof zero);
    crc = extend(crc, packet.data() + headerSize, packet.size() - headerSize);
    return ~crc;
}

void SctpChecksum::stamp(std::uint8_t* packet, std::size_t length) {
    if (length < headerSize) return;
    // Written in the processor's own byte order, just as valid reads it back.
    const std::uint32_t value = of(ByteView(packet, length));
    std::memcpy(packet + checksumAt, &value, sizeof value);
}

bool SctpChecksum::valid(ByteView packet) {
    if (packet.size() < headerSize) return false;
    std::uint32_t stored;
    std::memcpy(&stored, packet.data() + checksumAt, sizeof stored);
    return stored == of(packet);
}

}  // namespace tessam::rtc
