#pragma once

#include <cstddef>
#include <cstdint>

#include "base/bytes.h"

namespace tessam::test {

// Bytes that differ with the seed and at every position, so a message that
// arrives cut, mixed or shifted never compares equal. Programs of a test
// that meet across processes make the same bytes from the same seed.
inline Bytes patternedBytes(std::size_t size, std::uint32_t seed) {
    Bytes bytes(size);
    std::uint32_t x = seed * 2'654'435'761u + 1;
    for (auto& byte : bytes) {
        x = x * 1'103'515'245u + 12'345u;
        byte = std::uint8_t(x >> 24);
    }
    return bytes;
}

inline SharedBytes patterned(std::size_t size, std::uint32_t seed) { return SharedBytes(patternedBytes(size, seed)); }

}  // namespace tessam::test
