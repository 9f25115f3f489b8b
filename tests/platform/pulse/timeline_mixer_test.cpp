#include <gtest/gtest.h>

#include <vector>

#include "platform/pulse/timeline_mixer.h"

namespace tessam {
namespace {

constexpr double t0 = 1000.0;  // host time of frame 48,000,000: exact in frames

std::vector<float> constant(size_t frames, float value) { return std::vector<float>(frames * 2, value); }

size_t totalFrames(const std::vector<AudioBuffer>& buffers) {
    size_t n = 0;
    for (const auto& b : buffers) n += b.frames();
    return n;
}

TEST(TimelineMixer, OneRecordingPassesStraightThroughWithItsStamps) {
    TimelineMixer mixer(0.06, 960);
    const auto chunk = constant(480, 0.25f);
    mixer.add(7, chunk.data(), 480, t0, t0 + 0.02);
    auto out = mixer.drain(t0 + 0.02);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_DOUBLE_EQ(out[0].hostTime, t0);
    EXPECT_EQ(out[0].samples, chunk);
    // The next chunk, stamped a hair off, continues exactly.
    mixer.add(7, chunk.data(), 480, t0 + 0.01 + 1.0 / 48000, t0 + 0.03);
    out = mixer.drain(t0 + 0.03);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_DOUBLE_EQ(out[0].hostTime, t0 + 0.01);
}

TEST(TimelineMixer, RecordingsAreSummedWhereTheyMeet) {
    TimelineMixer mixer(0.06, 10000);
    const auto a = constant(480, 0.25f);
    const auto b = constant(480, 0.5f);
    mixer.add(1, a.data(), 480, t0, t0 + 0.015);
    // B lags: nothing past its position is released yet, and it has delivered nothing.
    mixer.add(2, b.data(), 480, t0 + 0.005, t0 + 0.016);
    const auto out = mixer.drain(t0 + 0.016);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_DOUBLE_EQ(out[0].hostTime, t0);
    ASSERT_EQ(out[0].frames(), 480u);  // up to A's end, B goes on past it
    EXPECT_EQ(out[0].samples[0], 0.25f);
    EXPECT_EQ(out[0].samples[240 * 2], 0.75f);
    const auto rest = mixer.drain(t0 + 0.2);  // B stopped delivering: its tail goes after the hold-back
    ASSERT_EQ(totalFrames(rest), 240u);
    EXPECT_EQ(rest[0].samples[0], 0.5f);
}

TEST(TimelineMixer, ARecordingThatFellSilentHoldsTheOthersBackOnlyForTheHoldBack) {
    TimelineMixer mixer(0.06, 10000);
    const auto chunk = constant(480, 0.25f);
    mixer.add(1, chunk.data(), 480, t0, t0 + 0.01);
    mixer.add(2, chunk.data(), 480, t0 - 0.1, t0 + 0.01);  // far behind, then silent
    EXPECT_EQ(totalFrames(mixer.drain(t0 + 0.01)), 0u);
    mixer.add(1, chunk.data(), 480, t0 + 0.01, t0 + 0.02);
    EXPECT_EQ(totalFrames(mixer.drain(t0 + 0.02)), 0u);  // 2 may still deliver
    EXPECT_EQ(totalFrames(mixer.drain(t0 + 0.075)), 960u);  // 2 no longer counts; 1 does
}

TEST(TimelineMixer, MomentsWithoutSoundAreLeftOut) {
    TimelineMixer mixer(0.06, 10000);
    const auto chunk = constant(480, 0.5f);
    mixer.add(1, chunk.data(), 480, t0, t0 + 0.01);
    mixer.add(1, chunk.data(), 480, t0 + 0.5, t0 + 0.51);  // half a second later
    const auto out = mixer.drain(t0 + 1.0);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_DOUBLE_EQ(out[1].hostTime, t0 + 0.5);
    EXPECT_EQ(totalFrames(out), 960u);
    EXPECT_TRUE(mixer.drain(t0 + 2.0).empty());
}

TEST(TimelineMixer, BuffersAreCutToTheLimitAndClamped) {
    TimelineMixer mixer(0.06, 300);
    const auto loud = constant(1000, 0.75f);
    mixer.add(1, loud.data(), 1000, t0, t0 + 0.03);
    mixer.add(2, loud.data(), 1000, t0, t0 + 0.03);
    const auto out = mixer.drain(t0 + 1.0);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0].frames(), 300u);
    EXPECT_EQ(out[3].frames(), 100u);
    EXPECT_DOUBLE_EQ(out[1].hostTime, t0 + 300.0 / 48000);
    for (const auto& b : out) {
        for (float v : b.samples) EXPECT_EQ(v, 1.0f);
    }
}

TEST(TimelineMixer, SoundArrivingAfterItsMomentWasReleasedIsDropped) {
    TimelineMixer mixer(0.06, 10000);
    const auto chunk = constant(480, 0.5f);
    mixer.add(1, chunk.data(), 480, t0 + 0.1, t0 + 0.11);
    mixer.drain(t0 + 0.11);
    mixer.add(2, chunk.data(), 480, t0 + 0.105, t0 + 0.12);  // starts 5 ms too early
    const auto out = mixer.drain(t0 + 1.0);
    ASSERT_EQ(totalFrames(out), 240u);
    EXPECT_DOUBLE_EQ(out[0].hostTime, t0 + 0.11);
}

TEST(TimelineMixer, AStampLeapingFarAheadStartsOverWithoutLosingWhatCameBefore) {
    TimelineMixer mixer(0.06, 10000);
    const auto chunk = constant(480, 0.5f);
    mixer.add(1, chunk.data(), 480, t0, t0 + 0.01);
    mixer.add(2, chunk.data(), 480, t0 - 0.001, t0 + 0.01);  // holds the first chunk back
    mixer.add(1, chunk.data(), 480, t0 + 10.0, t0 + 0.02);
    const auto out = mixer.drain(t0 + 0.03);
    ASSERT_EQ(out.size(), 1u);  // released at the leap although 2 held it back
    EXPECT_DOUBLE_EQ(out[0].hostTime, t0);
    EXPECT_EQ(out[0].frames(), 480u);
    EXPECT_FLOAT_EQ(out[0].samples[100 * 2], 1.0f);  // both recordings
    const auto later = mixer.drain(t0 + 20.0);
    ASSERT_EQ(later.size(), 1u);
    EXPECT_DOUBLE_EQ(later[0].hostTime, t0 + 10.0);
}

}  // namespace
}  // namespace tessam
