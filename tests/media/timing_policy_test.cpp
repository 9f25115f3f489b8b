/*
 * Feeds pairs of jitter and offset to TimingPolicy and compares the clamped values, and the two
 * delays derived from them, with exact expected numbers.
 */
#include <gtest/gtest.h>

#include <limits>

#include "media/timing_policy.h"

namespace tessam {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

TEST(TimingPolicy, ClampsJitterAndOffset) {
    struct Case {
        double jitter, offset, expectedJitter, expectedOffset;
    };
    // Finite jitter is held to 20..2,000, but NaN and both infinities give 120, not an end of the
    // range. A finite offset is held to ±2,000 and a non-finite one becomes 0.
    const Case cases[] = {
        {10, 0, 20, 0},         {20, 0, 20, 0},        {2'000, 0, 2'000, 0},  {5'000, 0, 2'000, 0},
        {nan, 0, 120, 0},       {inf, 0, 120, 0},      {-inf, 0, 120, 0},     {-5, 0, 20, 0},
        {100, -3'000, 100, -2'000}, {100, 2'500, 100, 2'000}, {100, nan, 100, 0}, {100, -inf, 100, 0},
        {80, -2'000, 80, -2'000},   {80, 2'000, 80, 2'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.jitter << " / " << c.offset);
        const TimingPolicy policy(c.jitter, c.offset);
        EXPECT_EQ(policy.jitterMS(), c.expectedJitter);
        EXPECT_EQ(policy.avOffsetMS(), c.expectedOffset);
    }
}

TEST(TimingPolicy, OffsetOnlyEverAddsDelayToOneSide) {
    struct Case {
        double jitter, offset, video, audio;
    };
    // A negative offset delays video, a positive one the programme audio. Clamping comes first:
    // {10, 5'000} becomes 20 and 2,000, so video waits 20 and audio 2,020.
    const Case cases[] = {
        {100, -300, 400, 100}, {100, 300, 100, 400}, {80, 0, 80, 80}, {2'000, -2'000, 4'000, 2'000},
        {10, 5'000, 20, 2'020},
    };
    for (const Case& c : cases) {
        const TimingPolicy policy(c.jitter, c.offset);
        EXPECT_EQ(policy.videoDelayMS(), c.video) << c.jitter << " / " << c.offset;
        EXPECT_EQ(policy.programAudioDelayMS(), c.audio) << c.jitter << " / " << c.offset;
    }
}

}  // namespace
}  // namespace tessam
