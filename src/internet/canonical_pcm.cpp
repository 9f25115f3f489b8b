#include "internet/canonical_pcm.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace tessam {
namespace {

void put(std::uint8_t* out, float value) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i) out[i] = std::uint8_t(bits >> (8 * i));
}

// A receiver clamps to ±1 and refuses what is not finite; a decoder may
// overshoot slightly, so the payload is made acceptable here.
float sanitized(float value) { return std::isfinite(value) ? std::clamp(value, -1.0f, 1.0f) : 0.0f; }

}  // namespace

float CanonicalPcm::sample(ByteView payload, std::size_t index) {
    const std::uint8_t* p = payload.data() + 4 * index;
    const std::uint32_t bits =
        std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
    return std::bit_cast<float>(bits);
}

Bytes CanonicalPcm::payload(const float* left, const float* right, std::size_t frames, std::size_t stride) {
    Bytes out(frames * frameBytes);
    for (std::size_t i = 0; i < frames; ++i) {
        put(&out[frameBytes * i], sanitized(left[i * stride]));
        put(&out[frameBytes * i + 4], sanitized(right[i * stride]));
    }
    return out;
}

}  // namespace tessam
