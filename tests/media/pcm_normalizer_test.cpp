/*
 * Checks the conversion of PCM audio into voice payloads and back. Encoding takes float or 16-bit
 * input, planar or interleaved, and yields 48 kHz stereo as interleaved little-endian floats;
 * decoding checks such a payload and returns it planar. Both refuse by returning an empty
 * optional, and both stop at 8,192 frames. A normalizer keeps resampler state between encode
 * calls, so the buffers of one stream must go through one object in order, while decoding is
 * static and needs none. The helpers build the input signals and, apart from the normalizer, the
 * bytes to expect.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <vector>

#include "media/pcm_normalizer.h"

namespace tessam {
namespace {

// The flag just labels the layout: the caller has to pass the samples already in planar or
// interleaved order. Channels must not be zero, and the sample count should be a multiple of it,
// since the division drops a remainder.
PCMBuffer floatBuffer(const std::vector<float>& samples, int channels, double rate, bool interleaved) {
    PCMBuffer buffer;
    buffer.format = {SampleType::float32, rate, channels, interleaved};
    buffer.frames = samples.size() / std::size_t(channels);
    buffer.data.resize(samples.size() * 4);
    // An empty vector may hand out a null pointer, which memcpy must not get even for zero bytes.
    // The zero-frame cases come through here.
    if (!samples.empty()) std::memcpy(buffer.data.data(), samples.data(), buffer.data.size());
    return buffer;
}

// Shifts out the low byte first, so the result is little-endian on any host: 0.5f is 0x3F000000
// and becomes 00 00 00 3F.
Bytes payloadOf(const std::vector<float>& interleaved) {
    Bytes out;
    for (float f : interleaved) {
        std::uint32_t bits;
        std::memcpy(&bits, &f, 4);
        for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(bits >> (8 * i)));
    }
    return out;
}

// Every channel gets the same value, with a peak of 0.5.
std::vector<float> sine(std::size_t frames, double rate, double hz, int channels) {
    std::vector<float> out;
    for (std::size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            out.push_back(float(0.5 * std::sin(2 * std::numbers::pi * hz * double(i) / rate)));
    return out;
}

TEST(PCMNormalizer, CanonicalBuffersAreInterleavedLittleEndian) {
    PCMNormalizer normalizer;
    // Planar: left plane then right plane.
    const auto payload = normalizer.encode(floatBuffer({0.5f, -0.25f}, 2, 48'000, false));
    ASSERT_TRUE(payload);
    EXPECT_EQ(*payload, (Bytes{0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x80, 0xBE}));
    // With a single frame, planar and interleaved data are the same bytes. The three-frame buffer
    // below is what tells the two layouts apart.
    const auto fromInterleaved = normalizer.encode(floatBuffer({0.5f, -0.25f}, 2, 48'000, true));
    EXPECT_EQ(fromInterleaved, payload);

    PCMBuffer planar = floatBuffer({0.1f, 0.2f, 0.3f, -0.1f, -0.2f, -0.3f}, 2, 48'000, false);
    EXPECT_EQ(normalizer.encode(planar), payloadOf({0.1f, -0.1f, 0.2f, -0.2f, 0.3f, -0.3f}));
}

TEST(PCMNormalizer, FrameLimits) {
    struct Case {
        std::size_t frames;
        bool canonical;
        std::optional<std::size_t> bytes;
    };
    // The limit applies to the frames after conversion: 7,700 at 44.1 kHz are below 8,192, but
    // become about 8,381 at 48 kHz and are refused.
    const Case cases[] = {
        {480, true, 3'840},  {8'192, true, 65'536}, {8'193, true, std::nullopt}, {0, true, std::nullopt},
        {16'385, true, std::nullopt}, {16'385, false, std::nullopt}, {0, false, std::nullopt},
        // 16,384 frames at 44.1 kHz become more than 8,192 at 48 kHz.
        {16'384, false, std::nullopt}, {7'700, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frames << (c.canonical ? " canonical" : " 44.1 kHz"));
        // A new normalizer for each case, so no resampler state is left from the case before.
        PCMNormalizer normalizer;
        const auto payload = normalizer.encode(
            floatBuffer(std::vector<float>(c.frames * 2, 0.1f), 2, c.canonical ? 48'000 : 44'100, true));
        ASSERT_EQ(payload.has_value(), c.bytes.has_value());
        if (c.bytes) {
            EXPECT_EQ(payload->size(), *c.bytes);
        }
    }
}

TEST(PCMNormalizer, ResamplesMonoAndKeepsStateAcrossBuffers) {
    PCMNormalizer oneShot;
    const auto whole = sine(4'410, 44'100, 440, 1);
    PCMBuffer first = floatBuffer(std::vector<float>(whole.begin(), whole.begin() + 441), 1, 44'100, true);
    const auto payload = oneShot.encode(first);
    ASSERT_TRUE(payload);
    // 441 frames at 44.1 kHz are 10 ms, so 480 come out. The margin is there because a resampler
    // can hold back some frames at the edge of a buffer.
    EXPECT_NEAR(double(payload->size() / 8), 480, 32);

    // Ten pieces through one normalizer match one pass over the whole signal,
    // which only holds if the resampler carries its state over.
    PCMNormalizer pieces;
    std::vector<float> joined;
    for (int i = 0; i < 10; ++i) {
        const auto part = pieces.encode(
            floatBuffer(std::vector<float>(whole.begin() + i * 441, whole.begin() + (i + 1) * 441), 1, 44'100, true));
        ASSERT_TRUE(part);
        for (std::size_t k = 0; k < part->size(); k += 4) {
            float f;
            std::memcpy(&f, part->data() + k, 4);
            joined.push_back(f);
        }
    }
    PCMNormalizer single;
    PCMBuffer all = floatBuffer(whole, 1, 44'100, true);
    const auto reference = single.encode(all);
    ASSERT_TRUE(reference);
    ASSERT_NEAR(double(joined.size()), double(reference->size() / 4), 64);
    // The two lengths may differ by up to 64 floats, or 32 frames, so the comparison covers the
    // part both have.
    const std::size_t common = std::min(joined.size(), reference->size() / 4);
    double worst = 0;
    for (std::size_t k = 0; k < common; ++k) {
        float f;
        std::memcpy(&f, reference->data() + 4 * k, 4);
        worst = std::max(worst, double(std::fabs(f - joined[k])));
    }
    EXPECT_LT(worst, 1e-3);
    // Mono reaches both sides at full level.
    float left, right;
    // Frame 2,000 starts at byte 8 * 2000, with the right sample 4 bytes after the left.
    std::memcpy(&left, reference->data() + 8 * 2000, 4);
    std::memcpy(&right, reference->data() + 8 * 2000 + 4, 4);
    EXPECT_EQ(left, right);
    double peak = 0;
    for (std::size_t k = 0; k < reference->size() / 4; ++k) {
        float f;
        std::memcpy(&f, reference->data() + 4 * k, 4);
        peak = std::max(peak, double(std::fabs(f)));
    }
    // Sharing the mono signal out at half level would give a peak of 0.25 here.
    EXPECT_NEAR(peak, 0.5, 0.02);
}

TEST(PCMNormalizer, ConvertsIntegerAndCapturedBytes) {
    PCMNormalizer normalizer;
    // Full scale is 32,768: 16384 gives 0.5 and -8192 gives -0.25. 32767 gives 0.99997, which is
    // why the margin is 1e-4.
    const std::int16_t samples[] = {16384, -8192, 32767, -32768};
    const AudioFormat s16{SampleType::int16, 48'000, 2, true};
    const auto payload = normalizer.encode(ByteView(reinterpret_cast<const std::uint8_t*>(samples), sizeof samples), s16);
    ASSERT_TRUE(payload);
    ASSERT_EQ(payload->size(), 16u);
    const auto decoded = PCMNormalizer::decode(*payload);
    ASSERT_TRUE(decoded);
    EXPECT_NEAR(decoded->sample(0, 0), 0.5, 1e-4);
    EXPECT_NEAR(decoded->sample(1, 0), -0.25, 1e-4);
    EXPECT_NEAR(decoded->sample(0, 1), 1.0, 1e-4);
    EXPECT_NEAR(decoded->sample(1, 1), -1.0, 1e-4);
    // Bytes that are not whole frames, or a format without channels, give none.
    EXPECT_FALSE(normalizer.encode(ByteView(reinterpret_cast<const std::uint8_t*>(samples), 6), s16));
    EXPECT_FALSE(normalizer.encode(ByteView(), s16));
    EXPECT_FALSE(normalizer.encode(asBytes("abcd"), AudioFormat{SampleType::float32, 48'000, 0, true}));
    // A rate must be a whole number of hertz and above zero.
    EXPECT_FALSE(normalizer.encode(asBytes("abcd"), AudioFormat{SampleType::float32, 44'100.5, 1, true}));
    EXPECT_FALSE(normalizer.encode(asBytes("abcd"), AudioFormat{SampleType::float32, 0, 1, true}));
}

TEST(PCMNormalizer, SenderNeverSendsWhatTheReceiverRefuses) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    // Samples that are not finite become silence and finite ones are clamped to ±1, so 9.0 turns
    // into 1.0 and -12.0 into -1.0.
    const std::vector<float> wild = {nan, inf, -inf, 9.0f, -12.0f, 1.5f, 0.25f, -0.75f};
    for (bool canonical : {true, false}) {
        SCOPED_TRACE(canonical ? "canonical" : "converted");
        PCMNormalizer normalizer;
        std::vector<float> input;
        for (int i = 0; i < 60; ++i) input.insert(input.end(), wild.begin(), wild.end());
        const auto payload = normalizer.encode(floatBuffer(input, 2, canonical ? 48'000 : 32'000, true));
        ASSERT_TRUE(payload);
        const auto decoded = PCMNormalizer::decode(*payload);
        ASSERT_TRUE(decoded) << "the peer would refuse this payload";
        // The exact bytes are checked just for 48 kHz, because resampling blends neighbouring
        // samples. One round of the pattern is four stereo frames, 32 bytes.
        if (canonical) {
            EXPECT_EQ(Bytes(payload->begin(), payload->begin() + 32),
                      payloadOf({0.0f, 0.0f, 0.0f, 1.0f, -1.0f, 1.0f, 0.25f, -0.75f}));
        }
    }
}

TEST(PCMNormalizer, DecodeChecksLengthAndSamples) {
    struct Case {
        std::size_t bytes;
        bool accepted;
    };
    // A length must be a multiple of 8 from 8 to 65,536. 65,544 is a whole 8,193 frames and fails
    // on the limit alone.
    for (const Case& c : {Case{7, false}, Case{0, false}, Case{65'537, false}, Case{12, false}, Case{8, true},
                          Case{65'536, true}, Case{65'544, false}}) {
        const auto decoded = PCMNormalizer::decode(Bytes(c.bytes, 0));
        EXPECT_EQ(decoded.has_value(), c.accepted) << c.bytes;
        if (decoded) {
            EXPECT_EQ(decoded->frames, c.bytes / 8);
            EXPECT_EQ(decoded->format, PCMNormalizer::format);
        }
    }

    // Two bounds are at work: up to ±8 a sample is accepted and clamped to ±1, and beyond that the
    // payload is refused. 8.0 itself still passes.
    const auto clamped = PCMNormalizer::decode(payloadOf({1.5f, -3.0f, 8.0f, -8.0f, 0.5f, -0.25f}));
    ASSERT_TRUE(clamped);
    EXPECT_FALSE(clamped->format.interleaved);
    EXPECT_EQ(clamped->sample(0, 0), 1.0f);
    EXPECT_EQ(clamped->sample(1, 0), -1.0f);
    EXPECT_EQ(clamped->sample(0, 1), 1.0f);
    EXPECT_EQ(clamped->sample(1, 1), -1.0f);
    EXPECT_EQ(clamped->sample(0, 2), 0.5f);
    EXPECT_EQ(clamped->sample(1, 2), -0.25f);

    // A single bad sample, here the last of four, refuses the whole payload.
    for (float bad : {8.5f, -8.01f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()})
        EXPECT_FALSE(PCMNormalizer::decode(payloadOf({0.1f, 0.1f, 0.2f, bad}))) << bad;
}

}  // namespace
}  // namespace tessam
