#pragma once

#include <cstddef>
#include <cstdint>

#include "base/bytes.h"

namespace tessam {

// The samples of a program or voice payload: 48 kHz, left and right
// interleaved, 32-bit float little-endian, whatever the machine's byte order.
struct CanonicalPcm {
    static constexpr std::size_t frameBytes = 8;
    // Beyond this a sample is a broken stream, not a loud one.
    static constexpr float maximumMagnitude = 8.0f;

    // Sample number `index` (frame × 2 + channel) of `payload`.
    static float sample(ByteView payload, std::size_t index);
    // A whole payload of `frames` frames from left and right samples.
    static Bytes payload(const float* left, const float* right, std::size_t frames, std::size_t stride);
};

}  // namespace tessam
