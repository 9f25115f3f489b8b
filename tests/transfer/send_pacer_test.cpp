#include <gtest/gtest.h>

#include <deque>

#include "transfer/send_pacer.h"

namespace tessam {
namespace {

// A sender that goes whenever the pacer lets it, for ten seconds of stream
// time: no second-long stretch carries more than the link's 800 packets, and
// the pace still reaches the configured rate.
TEST(SendPacer, StaysUnderTheLinksLimitAndReachesItsRate) {
    SendPacer pacer(760, 4);
    double now = 1000;
    pacer.reset(now);
    std::deque<double> sent;
    std::size_t total = 0;
    std::size_t worstSecond = 0;
    while (now < 1010) {
        const double wait = pacer.wait(now);
        if (wait > 0) {
            now += wait;
            continue;
        }
        pacer.take(now);
        sent.push_back(now);
        ++total;
        while (sent.front() <= now - 1.0) sent.pop_front();
        worstSecond = std::max(worstSecond, sent.size());
    }
    EXPECT_LE(worstSecond, 765u);
    EXPECT_GE(total, 7600u);
    EXPECT_LE(total, 7605u);
}

TEST(SendPacer, AnIdleSenderSavesOnlyABurst) {
    SendPacer pacer(100, 4);
    pacer.reset(0);
    int immediate = 0;
    while (pacer.wait(50) == 0) {
        pacer.take(50);
        ++immediate;
    }
    EXPECT_EQ(immediate, 4);
    EXPECT_NEAR(pacer.wait(50), 0.01, 1e-9);
}

TEST(SendPacer, ZeroRateDoesNotPace) {
    SendPacer pacer(0, 4);
    for (int i = 0; i < 1000; ++i) {
        EXPECT_EQ(pacer.wait(0), 0);
        pacer.take(0);
    }
}

}  // namespace
}  // namespace tessam
