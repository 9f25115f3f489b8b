/*
 * Checks at which frame a ScheduledMixer starts each buffer and what it then renders. schedule()
 * returns the frame a buffer will really start at, and render() writes the next frames and moves
 * the timeline on, so index 0 of an output is the frame after the previous render. Samples are
 * interleaved stereo, hence the factor 2 in sizes and indexes. Buffers mostly hold one constant
 * level, so the level heard at a frame tells which buffer played there.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/pulse/scheduled_mixer.h"

namespace tessam {
namespace {

std::vector<float> constant(size_t frames, float value) { return std::vector<float>(frames * 2, value); }

// The 99 filling exposes samples that render() leaves unwritten: silence has to be written as
// zeros too.
std::vector<float> render(ScheduledMixer& mixer, size_t frames) {
    std::vector<float> out(frames * 2, 99.0f);
    mixer.render(out.data(), frames);
    return out;
}

// Left channel of frames [from, to).
std::vector<float> left(const std::vector<float>& out, size_t from, size_t to) {
    std::vector<float> l;
    for (size_t i = from; i < to; ++i) l.push_back(out[i * 2]);
    return l;
}

TEST(ScheduledMixer, PlacesBuffersAtTheirFrameWithSilenceAround) {
    ScheduledMixer mixer;
    EXPECT_EQ(mixer.schedule(0, 10, constant(5, 0.5f)), 10);
    const auto out = render(mixer, 20);
    EXPECT_EQ(left(out, 0, 10), std::vector<float>(10, 0.0f));
    EXPECT_EQ(left(out, 10, 15), std::vector<float>(5, 0.5f));
    EXPECT_EQ(left(out, 15, 20), std::vector<float>(5, 0.0f));
    EXPECT_EQ(out[21], 0.5f);  // right channel too
    EXPECT_EQ(mixer.rendered(), 20);
    EXPECT_EQ(mixer.pendingBuffers(), 0u);
}

TEST(ScheduledMixer, BufferSpanningRendersContinuesInTheNext) {
    ScheduledMixer mixer;
    std::vector<float> ramp;
    for (int i = 0; i < 8; ++i) ramp.insert(ramp.end(), {float(i) / 10, float(i) / 10});
    mixer.schedule(0, 6, ramp);
    const auto first = render(mixer, 10);
    const auto second = render(mixer, 10);
    EXPECT_EQ(left(first, 6, 10), (std::vector<float>{0.0f, 0.1f, 0.2f, 0.3f}));
    // The ramp's eight frames start at frame 6, so four fit before frame 10. The second render has
    // to resume at the fifth value, 0.4, and fall silent after the eighth.
    EXPECT_EQ(left(second, 0, 5), (std::vector<float>{0.4f, 0.5f, 0.6f, 0.7f, 0.0f}));
}

// Both buffers last 100 frames, so the first one ends at firstStart + 100; expectedSecond follows
// from how secondStart lies to that end.
struct PlacementCase {
    const char* name;
    int64_t firstStart;
    int64_t secondStart;
    int64_t expectedSecond;
};

class ScheduledMixerPlacement : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(ScheduledMixerPlacement, ANodePlaysItsBuffersOneAfterAnother) {
    const auto& c = GetParam();
    ScheduledMixer mixer;
    // Both go to node 1 on purpose: buffers of different nodes are summed, those of one node queue
    // up.
    mixer.schedule(1, c.firstStart, constant(100, 0.1f));
    EXPECT_EQ(mixer.schedule(1, c.secondStart, constant(100, 0.2f)), c.expectedSecond);
    const auto out = render(mixer, 400);
    // Never both at once: no frame holds 0.3.
    for (size_t i = 0; i < 400; ++i) EXPECT_NE(out[i * 2], 0.3f) << i;
    EXPECT_EQ(out[size_t(c.expectedSecond) * 2], 0.2f);
}

// In "earlier" the first buffer fills frames 100 to 199, so a request for 0 moves to 200. A gap of
// 2 frames is closed by starting early, at 100 instead of 102, while a gap of 50 stays as silence.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScheduledMixerPlacement,
    ::testing::Values(PlacementCase{"exactlyAfter", 0, 100, 100}, PlacementCase{"overlapping", 0, 50, 100},
                      PlacementCase{"earlier", 100, 0, 200}, PlacementCase{"hairGapClosed", 0, 102, 100},
                      PlacementCase{"realGapKept", 0, 150, 150}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScheduledMixer, LateBufferPlaysWholeAtTheNextFrame) {
    ScheduledMixer mixer;
    render(mixer, 100);
    // Frame 20 is already rendered, so the start moves to 100, and all 30 frames still play.
    EXPECT_EQ(mixer.schedule(0, 20, constant(30, 0.4f)), 100);
    const auto out = render(mixer, 50);
    EXPECT_EQ(left(out, 0, 30), std::vector<float>(30, 0.4f));
    EXPECT_EQ(out[30 * 2], 0.0f);
}

TEST(ScheduledMixer, ANodeFarBehindItsTimesStartsOverAtTheNewBuffer) {
    // Sound that had to wait queued up late; the next buffer is due 600
    // frames before that queue ends: it plays at its own frame and the rest
    // of the late queue is dropped, so the node does not stay late.
    ScheduledMixer mixer;
    // Puts frame 0 in the past: the 1000-frame buffer then starts at 100 and its queue ends at
    // 1100.
    render(mixer, 100);
    EXPECT_EQ(mixer.schedule(0, 0, constant(1000, 0.1f)), 100);
    EXPECT_EQ(mixer.schedule(0, 500, constant(100, 0.2f)), 500);
    EXPECT_EQ(mixer.schedule(0, 600, constant(50, 0.3f)), 600);
    // Only a little behind (rounding, a smoothed clock): it follows on.
    EXPECT_EQ(mixer.schedule(0, 650 - ScheduledMixer::behindFrames, constant(10, 0.4f)), 650);
    const auto out = render(mixer, 700);
    // This render begins at frame 100, so indexes 0 to 400 are frames 100 to 500, all that remains
    // of the long buffer.
    EXPECT_EQ(left(out, 0, 400), std::vector<float>(400, 0.1f));
    EXPECT_EQ(left(out, 400, 500), std::vector<float>(100, 0.2f));
    EXPECT_EQ(left(out, 500, 550), std::vector<float>(50, 0.3f));
    EXPECT_EQ(left(out, 550, 560), std::vector<float>(10, 0.4f));
    EXPECT_EQ(left(out, 560, 700), std::vector<float>(140, 0.0f));
    EXPECT_EQ(mixer.pendingBuffers(), 0u);
}

TEST(ScheduledMixer, NodesMixWithTheirVolumesAndClamp) {
    ScheduledMixer mixer;
    mixer.setVolume(0, 0.5f);
    mixer.setVolume(1, 2.0f);  // clamped to 1
    mixer.schedule(0, 0, constant(10, 0.8f));
    mixer.schedule(1, 5, constant(10, 0.3f));
    mixer.schedule(1, 15, constant(5, 0.9f));
    mixer.schedule(0, 17, constant(2, 0.9f));
    // Node 0 plays at half volume: 0.8 becomes 0.4 alone, and 0.7 at frame 6 with node 1's 0.3.
    // Node 1 alone gives 0.3 at frame 12, which also shows that its volume of 2 was not applied.
    const auto out = render(mixer, 20);
    EXPECT_FLOAT_EQ(out[0], 0.4f);
    EXPECT_FLOAT_EQ(out[6 * 2], 0.7f);
    EXPECT_FLOAT_EQ(out[12 * 2], 0.3f);
    EXPECT_FLOAT_EQ(out[17 * 2], 1.0f);  // 0.9 + 0.45 clamped
    // A NaN volume has to give silence, not NaN samples. Frame 20 is the next one rendered, so the
    // zero below comes from the volume and not from a late start.
    mixer.setVolume(0, std::numeric_limits<float>::quiet_NaN());
    mixer.schedule(0, 20, constant(2, 0.8f));
    EXPECT_EQ(render(mixer, 2)[0], 0.0f);
}

TEST(ScheduledMixer, FlushDropsOnlyThatNodesUnplayedSound) {
    ScheduledMixer mixer;
    mixer.schedule(0, 0, constant(40, 0.25f));
    mixer.schedule(1, 0, constant(40, 0.5f));
    // Plays half of both buffers first, so the flush meets a buffer that is already under way.
    render(mixer, 20);
    mixer.flush(0);
    const auto out = render(mixer, 20);
    EXPECT_EQ(left(out, 0, 20), std::vector<float>(20, 0.5f));
    // After a flush the node starts fresh: a buffer can go back in time to the next frame.
    EXPECT_EQ(mixer.schedule(0, 0, constant(5, 0.1f)), 40);
}

}  // namespace
}  // namespace tessam
