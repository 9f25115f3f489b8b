/*
 * Checks how the encoder cuts PCM of any length into fixed Opus frames, which stamps they get and
 * which input it refuses. Leftover samples wait inside the encoder for the next call, so the tests
 * feed it several inputs in a row and look at what each one completes. The last tests compare
 * coded bytes: two inputs that are equal after mixing and clamping must give identical packets
 * from fresh encoders.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "internet/opus_audio_encoder.h"
#include "internet/opus_test_sound.h"

namespace tessam {
namespace {

using namespace opustest;

// `rate` has to be a floating-point value here, since an integer division would give zero.
constexpr double frame = 1 / rate;  // one sample's duration

struct Input {
    double pts;
    std::size_t frames;
};

struct FramingCase {
    const char* name;
    bool voice;
    std::vector<Input> inputs;
    // Has one entry for each input. An empty entry means that the input was too short to complete
    // a packet and its samples wait.
    std::vector<std::vector<double>> stamps;  // the Opus packets each input completes
};

// Input keeps its own sample count running so every case codes one continuous tone.
std::vector<std::vector<Packet>> run(OpusAudioEncoder& encoder, const std::vector<Input>& inputs) {
    std::vector<std::vector<Packet>> out;
    std::size_t start = 0;
    for (const Input& input : inputs) {
        out.push_back(encoder.encode(pcmPacket(input.pts, input.frames, start)));
        start += input.frames;
    }
    return out;
}

TEST(OpusAudioEncoder, CutsInputIntoFramesStampedBySampleCount) {
    // Voice frames hold 480 samples a side, programme frames 960. In "voice leftovers wait", 1,000
    // make two packets and leave 40; 440 more complete the third, stamped 960 / 48,000 = 0.02. In
    // the jitter case three inputs give 999, enough for the packet at 10, and six give 1,998,
    // enough for 10.02. An input 0.06 s off its expected time drops the waiting samples and starts
    // from its own stamp.
    const FramingCase cases[] = {
        {"voice 10 ms is one packet", true, {{0.5, 480}}, {{0.5}}},
        {"voice leftovers wait", true, {{0, 1000}, {1000 * frame, 440}}, {{0, 0.01}, {0.02}}},
        {"programme 1000 then 920 frames", false, {{0, 1000}, {1000 * frame, 920}}, {{0}, {0.02}}},
        {"programme half frame waits", false, {{2, 480}, {2 + 480 * frame, 480}}, {{}, {2}}},
        {"largest input", false, {{0, 8192}}, {{0, 0.02, 0.04, 0.06, 0.08, 0.10, 0.12, 0.14}}},
        // Capture jitter within 0.05 s leaves the stamps on the sample count.
        {"odd sizes with jittered stamps",
         false,
         {{10 + 0 * 333 * frame, 333},
          {10 + 1 * 333 * frame + 0.02, 333},
          {10 + 2 * 333 * frame - 0.02, 333},
          {10 + 3 * 333 * frame + 0.025, 333},
          {10 + 4 * 333 * frame - 0.02, 333},
          {10 + 5 * 333 * frame + 0.01, 333},
          {10 + 6 * 333 * frame, 333}},
         {{}, {}, {10}, {}, {}, {10.02}, {}}},
        {"0.04 s late keeps waiting samples", false, {{0, 1000}, {1000 * frame + 0.04, 960}}, {{0}, {0.02}}},
        {"0.04 s early keeps waiting samples", false, {{1, 1000}, {1 + 1000 * frame - 0.04, 960}}, {{1}, {1.02}}},
        {"0.06 s late starts a new time line",
         false,
         {{0, 1000}, {1000 * frame + 0.06, 960}},
         {{0}, {1000 * frame + 0.06}}},
        {"0.06 s early starts a new time line",
         false,
         {{1, 1000}, {1 + 1000 * frame - 0.06, 960}},
         {{1}, {1 + 1000 * frame - 0.06}}},
        {"voice gap drops waiting samples", true, {{0, 500}, {500 * frame + 0.3, 480}}, {{0}, {500 * frame + 0.3}}},
        {"stamps going back restart", false, {{5, 1000}, {1, 960}}, {{5}, {1}}},
        {"new time line collects again", false, {{0, 1000}, {1, 500}, {1 + 500 * frame, 500}}, {{0}, {}, {1}}},
    };
    for (const FramingCase& c : cases) {
        SCOPED_TRACE(c.name);
        OpusAudioEncoder encoder(c.voice);
        const auto outputs = run(encoder, c.inputs);
        ASSERT_EQ(outputs.size(), c.stamps.size());
        for (std::size_t i = 0; i < outputs.size(); ++i) {
            SCOPED_TRACE(i);
            ASSERT_EQ(outputs[i].size(), c.stamps[i].size());
            for (std::size_t p = 0; p < outputs[i].size(); ++p) {
                const Packet& packet = outputs[i][p];
                // The tolerance is far below one sample, about 0.00002 s, so a stamp that is a
                // single sample off fails.
                EXPECT_NEAR(packet.pts, c.stamps[i][p], 1e-9);
                EXPECT_EQ(packet.kind, c.voice ? PacketKind::opusVoice : PacketKind::opusProgram);
                EXPECT_GE(packet.payload.size(), 1u);
                // The same limit holds on the other side, where the decoder refuses 4,097 bytes.
                EXPECT_LE(packet.payload.size(), 4'096u);
            }
        }
    }
}

// `index` counts single floats, not frames: even ones are left, odd ones right. In 480 frames, 959
// is the right side of the last frame.
Bytes withSample(std::size_t frames, std::size_t index, float value) {
    std::vector<float> samples = tone(0, frames);
    samples[index] = value;
    return stereoPayload(samples);
}

TEST(OpusAudioEncoder, RefusesBadInputWithoutLosingWaitingSamples) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float infinity = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        double pts;
        Bytes payload;
    };
    // A stereo frame takes 8 bytes, so 12 bytes are one and a half frames, and 65,544 bytes are
    // 8,193 frames, one more than the limit.
    const Case cases[] = {
        {"empty", 7, {}},
        {"not whole frames", 7, Bytes(12, 0)},
        {"beyond 65,536 bytes", 7, Bytes(65'544, 0)},
        {"stamp not a number", std::numeric_limits<double>::quiet_NaN(), stereoPayload(tone(0, 480))},
        {"stamp infinite", std::numeric_limits<double>::infinity(), stereoPayload(tone(0, 480))},
        {"left 8.5", 7, withSample(480, 0, 8.5f)},
        {"right -8.5 in the last frame", 7, withSample(480, 959, -8.5f)},
        {"NaN", 7, withSample(480, 301, nan)},
        {"infinity", 7, withSample(480, 302, -infinity)},
    };
    for (bool voice : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (voice ? " (voice)" : " (programme)"));
            OpusAudioEncoder encoder(voice);
            // 1,000 frames leave 40 waiting in both profiles, after two voice packets or one
            // programme packet.
            const auto first = encoder.encode(pcmPacket(0, 1000));
            ASSERT_FALSE(first.empty());
            expectInvalidPacket([&] { encoder.encode(Packet(PacketKind::program, c.pts, SharedBytes(c.payload))); });
            // The 40 waiting frames and the time line survive the refusal.
            const auto next = encoder.encode(pcmPacket(1000 * frame, 920, 1000));
            // The 40 waiting frames and these 920 make 960, which is two voice packets or one
            // programme packet. Had the 40 been lost, there would be one or none.
            ASSERT_EQ(next.size(), voice ? 2u : 1u);
            EXPECT_NEAR(next.front().pts, first.back().pts + (voice ? 0.01 : 0.02), 1e-9);
        }
    }
}

TEST(OpusAudioEncoder, AcceptsTheLimitsOfTheCanonicalPayload) {
    for (bool voice : {true, false}) {
        SCOPED_TRACE(voice ? "voice" : "programme");
        OpusAudioEncoder encoder(voice);
        EXPECT_TRUE(encoder.encode(Packet(PacketKind::program, 0, SharedBytes(stereoPayload({0.1f, 0.1f})))).empty());
        // With the single frame from before there are 8,193: 17 voice packets use 8,160 of them, 8
        // programme packets use 7,680.
        EXPECT_EQ(encoder.encode(pcmPacket(frame, 8'192)).size(), voice ? 17u : 8u);
        // A level of exactly 8 in either direction is still accepted, while the test above has 8.5
        // refused.
        EXPECT_NO_THROW(encoder.encode(Packet(PacketKind::program, 0.5, SharedBytes(withSample(480, 0, 8.0f)))));
        EXPECT_NO_THROW(encoder.encode(Packet(PacketKind::program, 0.51, SharedBytes(withSample(480, 1, -8.0f)))));
    }
}

// Packets of `samples` through a fresh encoder, 20 ms at a time.
std::vector<Bytes> coded(bool voice, const std::vector<float>& samples) {
    OpusAudioEncoder encoder(voice);
    std::vector<Bytes> out;
    // Steps by 1,920 floats, which is 960 stereo frames. The length of `samples` must be a
    // multiple of that, or the last slice would run past the end.
    for (std::size_t at = 0; at < samples.size(); at += 2 * 960) {
        const auto first = samples.begin() + std::ptrdiff_t(at);
        const std::vector<float> part(first, first + 2 * 960);
        // `at` counts floats, so half of it is the frame number and gives a stamp without gaps.
        for (const Packet& packet : encoder.encode(Packet(PacketKind::program, double(at / 2) * frame,
                                                          SharedBytes(stereoPayload(part)))))
            out.push_back(packet.payload.copy());
    }
    return out;
}

// A square wave with its own level on each side.
std::vector<float> square(float left, float right) {
    std::vector<float> out;
    // Makes 100 ms, a whole number of the slices that `coded` takes. The sign flips every 24
    // frames.
    for (std::size_t i = 0; i < 5 * 960; ++i) {
        const float sign = (i / 24) % 2 ? -1.0f : 1.0f;
        out.push_back(sign * left);
        out.push_back(sign * right);
    }
    return out;
}

// Clamping turns 8 and -3 into 1 and -1 for the programme. For voice the order matters: clamping
// each side first would average 1 and -1 to silence, not to full scale.
TEST(OpusAudioEncoder, ClampsLoudSamplesToFullScale) {
    EXPECT_EQ(coded(false, square(8.0f, -3.0f)), coded(false, square(1.0f, -1.0f)));
    // Voice clamps the average: (8 - 3) / 2 is beyond full scale.
    EXPECT_EQ(coded(true, square(8.0f, -3.0f)), coded(true, square(1.0f, 1.0f)));
}

TEST(OpusAudioEncoder, VoiceCodesTheAverageOfBothSides) {
    EXPECT_EQ(coded(true, square(0.75f, 0.25f)), coded(true, square(0.5f, 0.5f)));
    // Averaged before clamping: the sides cancel.
    EXPECT_EQ(coded(true, square(2.0f, -2.0f)), coded(true, square(0.0f, 0.0f)));
    // The programme keeps its two sides apart, so the same average must not give the same packets.
    EXPECT_NE(coded(false, square(0.75f, 0.25f)), coded(false, square(0.5f, 0.5f)));
}

}  // namespace
}  // namespace tessam
