/*
 * Drives a bucket of 64,000 tokens, refilled at 500,000 a second, through refused input, refill, a
 * clock that steps back and a minute of steady frames. The tests pass their own times to admit, so
 * the results do not hang on the speed of the machine.
 */
#include <gtest/gtest.h>

#include <limits>

#include "media/video_rate_budget.h"

namespace tessam {
namespace {

TEST(VideoRateBudget, RefusesWithoutChangeWhatCanNeverPass) {
    VideoRateBudget budget(500'000, 64'000);
    EXPECT_FALSE(budget.admit(0, 1.0));
    EXPECT_FALSE(budget.admit(-5, 1.0));
    EXPECT_FALSE(budget.admit(64'001, 1.0));
    EXPECT_FALSE(budget.admit(1'000, std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE(budget.admit(1'000, std::numeric_limits<double>::infinity()));
    EXPECT_EQ(budget.tokens(), 64'000);
    EXPECT_FALSE(budget.lastTime().has_value());
    EXPECT_TRUE(budget.admit(64'000, 1.0));  // a full bucket holds exactly one burst
    EXPECT_EQ(budget.tokens(), 0);
}

TEST(VideoRateBudget, RefillsWithElapsedTime) {
    // Starting at 0.0 too shows that zero counts as a real time, not as "no call yet".
    for (double t : {0.0, 1.0}) {
        VideoRateBudget budget(500'000, 64'000);
        ASSERT_TRUE(budget.admit(64'000, t));
        // 2 ms refill 1,000 tokens, so 1,001 is one too many.
        EXPECT_FALSE(budget.admit(1'001, t + 0.002));
        EXPECT_TRUE(budget.admit(1'000, t + 0.002)) << t;  // the failed try kept its refill
        EXPECT_NEAR(budget.tokens(), 0, 1e-6);
    }
}

TEST(VideoRateBudget, TimeRunningBackwardsChangesNothing) {
    VideoRateBudget budget(500'000, 64'000);
    ASSERT_TRUE(budget.admit(40'000, 10.0));
    // Refused although 24,000 tokens are left.
    EXPECT_FALSE(budget.admit(1'000, 9.5));
    EXPECT_EQ(budget.tokens(), 24'000);
    EXPECT_EQ(budget.lastTime(), 10.0);
    EXPECT_TRUE(budget.admit(24'000, 10.0));
}

TEST(VideoRateBudget, TurboFramesAt25PerSecondSettleNearTheRate) {
    VideoRateBudget budget(500'000, 64'000);
    int admitted = 0, firstRun = 0;
    bool refused = false;
    const int frames = 25 * 60;
    for (int i = 0; i < frames; ++i) {
        // Each 40 ms adds 20,000 and a frame takes 30,000: 34,000, 24,000, 14,000 and 4,000 are
        // left after the first four, and the fifth finds only 24,000.
        const bool ok = budget.admit(30'000, 100.0 + i / 25.0);
        admitted += ok;
        if (!ok) refused = true;
        if (!refused) ++firstRun;
    }
    // Burst plus refill lets the first four through; then 500,000 / 30,000 a second.
    EXPECT_EQ(firstRun, 4);
    EXPECT_NEAR(admitted / 60.0, 500'000.0 / 30'000.0, 0.1);
}

}  // namespace
}  // namespace tessam
