/*
 * Turns integers and doubles into big-endian bytes and back by shifting, so the result does not
 * depend on the machine's byte order or on alignment. The read and put functions check no bounds:
 * the caller provides 2, 4 or 8 bytes. The append functions grow the buffer first and then write
 * into its new tail.
 */
#pragma once

#include <bit>
#include <cstdint>

#include "base/bytes.h"

// Big-endian reads and writes for frame headers, video payloads and chunk offsets.
namespace tessam::be {

inline std::uint16_t readU16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

inline std::uint32_t readU32(const std::uint8_t* p) {
    // Each byte is widened before shifting; as a plain int, a first byte of 128 or more would
    // shift into the sign bit.
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]);
}

inline std::uint64_t readU64(const std::uint8_t* p) {
    return (std::uint64_t(readU32(p)) << 32) | readU32(p + 4);
}

// Reinterprets the 64 bits without converting the value.
inline double readDouble(const std::uint8_t* p) { return std::bit_cast<double>(readU64(p)); }

inline void putU16(std::uint8_t* p, std::uint16_t v) {
    p[0] = std::uint8_t(v >> 8);
    p[1] = std::uint8_t(v);
}

inline void putU32(std::uint8_t* p, std::uint32_t v) {
    p[0] = std::uint8_t(v >> 24);
    p[1] = std::uint8_t(v >> 16);
    p[2] = std::uint8_t(v >> 8);
    p[3] = std::uint8_t(v);
}

inline void putU64(std::uint8_t* p, std::uint64_t v) {
    putU32(p, std::uint32_t(v >> 32));
    putU32(p + 4, std::uint32_t(v));
}

inline void putDouble(std::uint8_t* p, double v) { putU64(p, std::bit_cast<std::uint64_t>(v)); }

inline void appendU16(Bytes& out, std::uint16_t v) {
    // Growing may move the storage, so the write position is computed afterwards: 258 appends 1,
    // then 2.
    out.resize(out.size() + 2);
    putU16(out.data() + out.size() - 2, v);
}

inline void appendU32(Bytes& out, std::uint32_t v) {
    out.resize(out.size() + 4);
    putU32(out.data() + out.size() - 4, v);
}

inline void appendU64(Bytes& out, std::uint64_t v) {
    out.resize(out.size() + 8);
    putU64(out.data() + out.size() - 8, v);
}

}  // namespace tessam::be
