#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <vector>

#include "base/bytes.h"
#include "wire/packet.h"
#include "wire/wire_error.h"

namespace tessam::opustest {

constexpr double rate = 48'000;

// Canonical PCM bytes from interleaved left/right samples, written by hand
// (little-endian) so the tests do not lean on the code under test.
inline Bytes stereoPayload(const std::vector<float>& interleaved) {
    Bytes out;
    out.reserve(interleaved.size() * 4);
    for (float sample : interleaved) {
        const auto bits = std::bit_cast<std::uint32_t>(sample);
        for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(bits >> (8 * i)));
    }
    return out;
}

inline std::vector<float> stereoSamples(ByteView payload) {
    std::vector<float> out;
    for (std::size_t i = 0; i + 4 <= payload.size(); i += 4) {
        std::uint32_t bits = 0;
        for (int b = 0; b < 4; ++b) bits |= std::uint32_t(payload[i + std::size_t(b)]) << (8 * b);
        out.push_back(std::bit_cast<float>(bits));
    }
    return out;
}

// `frames` frames of a sine of `hz` starting at frame `start` of an endless
// tone, left and right at their own amplitudes.
inline std::vector<float> tone(std::size_t start, std::size_t frames, double hz = 1'000, double left = 0.5,
                               double right = 0.25) {
    std::vector<float> out;
    out.reserve(frames * 2);
    for (std::size_t i = start; i < start + frames; ++i) {
        const double s = std::sin(2 * std::numbers::pi * hz * double(i) / rate);
        out.push_back(float(left * s));
        out.push_back(float(right * s));
    }
    return out;
}

inline Packet pcmPacket(double pts, std::size_t frames, std::size_t start = 0) {
    return Packet(PacketKind::program, pts, SharedBytes(stereoPayload(tone(start, frames))));
}

inline void expectInvalidPacket(const std::function<void()>& action) {
    try {
        action();
        ADD_FAILURE() << "accepted";
    } catch (const WireError& error) {
        EXPECT_EQ(error, WireError::invalidPacket);
    }
}

}  // namespace tessam::opustest
