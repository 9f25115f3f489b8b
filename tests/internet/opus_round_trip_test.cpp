/*
 * Sends one second of a stereo sine through an Opus encoder and decoder, once per profile, and
 * checks that pitch, level and packet spacing survive. Chunks go in one at a time, and each Opus
 * packet that comes out is decoded at once and its samples split by side. The start of the result
 * is dropped, then a fixed window of each side is measured for tone purity and RMS level.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "internet/opus_audio_decoder.h"
#include "internet/opus_audio_encoder.h"
#include "internet/opus_profile.h"
#include "internet/opus_test_sound.h"

namespace tessam {
namespace {

using namespace opustest;

// Share of the window's energy that lies at `hz` (1 for a pure tone of whole cycles).
double toneShare(const std::vector<float>& samples, double hz) {
    // Goertzel recurrence: one Fourier bin in a single pass. A sine of amplitude A over N samples
    // gives power (A*N/2)^2 and energy A^2*N/2, so the ratio is 1. Silence gives 0/0, and the NaN
    // fails the caller's comparison.
    const double coefficient = 2 * std::cos(2 * std::numbers::pi * hz / rate);
    double previous = 0, beforePrevious = 0, energy = 0;
    for (float sample : samples) {
        const double current = sample + coefficient * previous - beforePrevious;
        beforePrevious = previous;
        previous = current;
        energy += double(sample) * sample;
    }
    const double power =
        previous * previous + beforePrevious * beforePrevious - coefficient * previous * beforePrevious;
    return 2 * power / double(samples.size()) / energy;
}

double rms(const std::vector<float>& samples) {
    double sum = 0;
    for (float sample : samples) sum += double(sample) * sample;
    return std::sqrt(sum / double(samples.size()));
}

struct RoundTrip {
    const char* name;
    bool voice;
    std::size_t chunk;     // frames per captured packet
    double left, right;    // expected amplitudes after decoding

    friend void PrintTo(const RoundTrip& c, std::ostream* out) { *out << c.name; }
};

class OpusRoundTrip : public testing::TestWithParam<RoundTrip> {};

// One second of a 1 kHz tone (left 0.5, right 0.25) through encoder and decoder.
TEST_P(OpusRoundTrip, KeepsPitchAndLevelOfATone) {
    const RoundTrip& c = GetParam();
    OpusAudioEncoder encoder(c.voice);
    OpusAudioDecoder decoder(c.voice);
    std::vector<float> decoded[2];
    double lastPts = -1;
    for (std::size_t start = 0; start < std::size_t(rate); start += c.chunk) {
        // Passing `start` keeps the sine's phase continuous across chunks; a jump there would
        // spread energy away from 1 kHz.
        for (const Packet& opus : encoder.encode(pcmPacket(double(start) / rate, c.chunk, start))) {
            const auto pcm = decoder.decode(opus);
            ASSERT_TRUE(pcm);
            if (lastPts >= 0) {
                EXPECT_NEAR(pcm->pts - lastPts, OpusProfile::of(c.voice).frameSeconds(), 1e-9);
            }
            lastPts = pcm->pts;
            const auto samples = stereoSamples(pcm->payload.view());
            for (std::size_t i = 0; i < samples.size(); ++i) decoded[i % 2].push_back(samples[i]);
        }
    }
    // 0.8 s after the codec settled: 800 whole cycles.
    const std::size_t settle = std::size_t(rate / 10), window = std::size_t(rate * 8 / 10);
    // Needs 4,800 + 38,400 = 43,200 of the 48,000 frames sent, which leaves 0.1 s for sound still
    // held in the codec.
    ASSERT_GE(decoded[0].size(), settle + window);
    const double expected[2] = {c.left, c.right};
    for (int side = 0; side < 2; ++side) {
        SCOPED_TRACE(side == 0 ? "left" : "right");
        const std::vector<float> part(decoded[side].begin() + std::ptrdiff_t(settle),
                                      decoded[side].begin() + std::ptrdiff_t(settle + window));
        EXPECT_GT(toneShare(part, 1'000), 0.95);
        EXPECT_LT(std::fabs(20 * std::log10(rms(part) / (expected[side] / std::sqrt(2.0)))), 1.0);
    }
}

// Voice expects the mean of both sides, (0.5 + 0.25) / 2 = 0.375, on each side; programme keeps
// them apart. Its 441-frame chunks match no Opus frame size.
INSTANTIATE_TEST_SUITE_P(Profiles, OpusRoundTrip,
                         testing::Values(RoundTrip{"voice", true, 480, 0.375, 0.375},
                                         RoundTrip{"programme", false, 441, 0.5, 0.25}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessam
