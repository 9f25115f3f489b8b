/*
 * Checks which packets the send queues keep, replace, reorder or refuse on each lane, without
 * links or peers. A test enqueues packets, takes them with `next` and reports the outcome through
 * `completed`; until then the packet counts as in flight. The time stamp serves as a packet's
 * identity, so the expected lists of numbers show both what survived and in which order.
 */
#include <gtest/gtest.h>

#include "internet/internet_send_queues.h"
#include "media/h264_video_packet.h"

namespace tessam {
namespace {

using Overflow = InternetSendQueues::Overflow;

// Key and other frames carry the same bytes and differ only in the `keyframe` flag, so a
// difference in treatment comes from that flag.
Packet h264(double pts, bool keyframe) {
    const Bytes sample = {0, 0, 0, 2, 0x65, 0x88};
    const Bytes sps = {0x67, 0x42, 0, 0x1f};
    const Bytes pps = {0x68, 0xce, 0x3c, 0x80};
    return Packet(PacketKind::video, pts, SharedBytes(*H264VideoPacket::make(sample, sps, pps, keyframe, 64, 64)));
}
// Has the same packet kind as `h264`, so the queues must tell the two formats apart by the
// payload.
Packet jpeg(double pts) { return Packet(PacketKind::video, pts, SharedBytes(Bytes{0xFF, 0xD8, 0xFF})); }
Packet of(PacketKind kind, double pts) { return Packet(kind, pts, SharedBytes(Bytes{1})); }

// Takes every packet the lane would send now, each confirmed as sent.
std::vector<double> drain(InternetSendQueues& queues, RTCLane lane, bool voiceOpen = true) {
    std::vector<double> stamps;
    while (auto packet = queues.next(lane, voiceOpen)) {
        stamps.push_back(packet->pts);
        // Confirmed before the next one is asked for, so the lane has at most one packet in flight
        // here.
        queues.completed(lane, true);
    }
    return stamps;
}

// Frames 0 to 3 wait. Frame 4 finds four waiting and is no keyframe, so all five go and
// backpressure is reported once. Frame 5 cannot be decoded without them and goes without a second
// report. Keyframe 6 opens the queue again and 7 follows it.
TEST(InternetSendQueues, AFifthH264FrameThatIsNotKeyFlushesAllUntilTheNextKeyframe) {
    InternetSendQueues queues;
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(queues.enqueue(h264(i, i == 0), true).backpressure);
    auto fifth = queues.enqueue(h264(4, false), true);
    EXPECT_TRUE(fifth.backpressure);
    // Nothing is left to send after the flush, so no lane needs pumping.
    EXPECT_FALSE(fifth.pump);
    EXPECT_EQ(queues.compressedVideoCount(), 0u);
    EXPECT_FALSE(queues.enqueue(h264(5, false), true).backpressure);  // dropped quietly
    EXPECT_EQ(queues.compressedVideoCount(), 0u);
    EXPECT_TRUE(queues.enqueue(h264(6, true), true).pump);
    queues.enqueue(h264(7, false), true);
    EXPECT_EQ(drain(queues, RTCLane::video), (std::vector<double>{6, 7}));
}

TEST(InternetSendQueues, JpegKeepsOnlyTheLatestFrameAndReplacesWaitingH264) {
    InternetSendQueues queues;
    queues.enqueue(h264(0, true), true);
    queues.enqueue(h264(1, false), true);
    queues.enqueue(jpeg(2), true);
    EXPECT_EQ(queues.compressedVideoCount(), 0u);
    // One frame in flight; two more arrive: only the second follows it.
    auto inFlight = queues.next(RTCLane::video, true);
    ASSERT_TRUE(inFlight);
    EXPECT_EQ(inFlight->pts, 2);
    // Frame 2 is already in flight and stays untouched. Frame 3 waits behind it until frame 4
    // takes its place.
    queues.enqueue(jpeg(3), true);
    queues.enqueue(jpeg(4), true);
    queues.completed(RTCLane::video, true);
    EXPECT_EQ(drain(queues, RTCLane::video), std::vector<double>{4});
}

TEST(InternetSendQueues, ThePointerKeepsOnlyItsLatestAndGoesAfterWaitingControls) {
    InternetSendQueues queues;
    queues.enqueue(of(PacketKind::cursorState, 1), true);
    queues.enqueue(of(PacketKind::input, 2), true);
    queues.enqueue(of(PacketKind::cursorState, 3), true);
    queues.enqueue(of(PacketKind::input, 4), true);
    // Stamp 3 replaced stamp 1 and goes last, although input 4 was queued after it.
    EXPECT_EQ(drain(queues, RTCLane::main), (std::vector<double>{2, 4, 3}));
}

struct AudioCap {
    const char* name;
    PacketKind kind;
    RTCLane lane;
    // How many packets may wait on the lane before the oldest has to make room.
    int kept;
};

class AudioCaps : public ::testing::TestWithParam<AudioCap> {};

TEST_P(AudioCaps, TheNewestAudioPacketsStayAndTheOldestGo) {
    InternetSendQueues queues;
    const auto& cap = GetParam();
    // The `<=` queues one packet more than fits. For voice, stamps 0 to 10 are eleven packets
    // against a cap of 10, so 0 goes and 1 to 10 remain.
    for (int i = 0; i <= cap.kept; ++i) queues.enqueue(of(cap.kind, i), true);
    auto sent = drain(queues, cap.lane);
    ASSERT_EQ(sent.size(), std::size_t(cap.kept));
    EXPECT_EQ(sent.front(), 1);
    EXPECT_EQ(sent.back(), cap.kept);
}

INSTANTIATE_TEST_SUITE_P(Kinds, AudioCaps,
                         ::testing::Values(AudioCap{"programme", PacketKind::opusProgram, RTCLane::program, 12},
                                           AudioCap{"voice", PacketKind::opusVoice, RTCLane::voice, 10}),
                         [](const auto& info) { return std::string(info.param.name); });

// The flag passed along says whether the voice lane is open. While it is closed, voice 2 overtakes
// programme 1, and programme packets 1 and 3 keep their order among themselves.
TEST(InternetSendQueues, WithoutItsLaneVoiceGoesAheadOfProgrammeOnTheProgrammeLane) {
    InternetSendQueues queues;
    queues.enqueue(of(PacketKind::opusProgram, 1), false);
    EXPECT_EQ(queues.enqueue(of(PacketKind::opusVoice, 2), false).pump, RTCLane::program);
    queues.enqueue(of(PacketKind::opusProgram, 3), false);
    EXPECT_EQ(drain(queues, RTCLane::program, false), (std::vector<double>{2, 1, 3}));
    EXPECT_EQ(queues.enqueue(of(PacketKind::opusVoice, 4), true).pump, RTCLane::voice);
    // Voice 4 was queued with its own lane open, so it must not turn up on the programme lane too.
    EXPECT_TRUE(drain(queues, RTCLane::program, true).empty());
}

TEST(InternetSendQueues, ControlAndFileQueuesRefuseBeyondTheirCaps) {
    InternetSendQueues queues;
    // Nothing is taken out, so the queue fills to exactly its cap and the next control is the
    // first to overflow.
    for (std::size_t i = 0; i < InternetSendQueues::maximumControls; ++i) {
        EXPECT_EQ(queues.enqueue(of(PacketKind::input, double(i)), true).overflow, Overflow::none);
    }
    EXPECT_EQ(queues.enqueue(of(PacketKind::input, 0), true).overflow, Overflow::controls);
    // The pointer is latest-only and never counts against the cap.
    EXPECT_EQ(queues.enqueue(of(PacketKind::cursorState, 0), true).overflow, Overflow::none);
    // Files have their own cap, and the control queue, still full, does not count against it.
    for (std::size_t i = 0; i < InternetSendQueues::maximumFiles; ++i) {
        EXPECT_EQ(queues.enqueueFile(of(PacketKind::fileChunk, double(i))).overflow, Overflow::none);
    }
    EXPECT_EQ(queues.enqueueFile(of(PacketKind::fileChunk, 0)).overflow, Overflow::files);
}

struct Refusal {
    const char* name;
    PacketKind kind;
    RTCLane lane;
    // Whether a packet that its lane would not take is offered again by the following `next`.
    bool triedAgain;
};

class RefusedSends : public ::testing::TestWithParam<Refusal> {};

TEST_P(RefusedSends, RefusedControlVideoAndFilesWaitRefusedAudioIsGone) {
    InternetSendQueues queues;
    const auto& refusal = GetParam();
    if (refusal.lane == RTCLane::files) {
        queues.enqueueFile(of(refusal.kind, 1));
    } else {
        queues.enqueue(of(refusal.kind, 1), true);
    }
    ASSERT_TRUE(queues.next(refusal.lane, true));
    // `false` reports that the lane did not take the packet. Control, video and file packets must
    // then come back with their stamp, while audio is given up.
    queues.completed(refusal.lane, false);
    auto again = queues.next(refusal.lane, true);
    EXPECT_EQ(again.has_value(), refusal.triedAgain);
    if (again) {
        EXPECT_EQ(again->pts, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Lanes, RefusedSends,
                         ::testing::Values(Refusal{"control", PacketKind::input, RTCLane::main, true},
                                           Refusal{"video", PacketKind::video, RTCLane::video, true},
                                           Refusal{"files", PacketKind::fileChunk, RTCLane::files, true},
                                           Refusal{"programme", PacketKind::opusProgram, RTCLane::program, false},
                                           Refusal{"voice", PacketKind::opusVoice, RTCLane::voice, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Discarding must reach a video frame already in flight, not just waiting ones. It also breaks the
// chain of frames, so a new keyframe is needed and the non-key frame 4 is dropped at the end.
// Voice and controls are still there to be drained.
TEST(InternetSendQueues, DiscardingDropsVideoAndProgrammeButKeepsVoiceAndControls) {
    InternetSendQueues queues;
    queues.enqueue(h264(0, true), true);
    queues.enqueue(of(PacketKind::opusProgram, 1), true);
    queues.enqueue(of(PacketKind::opusVoice, 2), true);
    queues.enqueue(of(PacketKind::input, 3), true);
    ASSERT_TRUE(queues.next(RTCLane::video, true));  // pending on its lane
    queues.discardProgramVideo();
    EXPECT_FALSE(queues.hasPending(RTCLane::video));
    EXPECT_TRUE(queues.needsVideoKeyframe());
    EXPECT_TRUE(drain(queues, RTCLane::program).empty());
    EXPECT_EQ(drain(queues, RTCLane::voice), std::vector<double>{2});
    EXPECT_EQ(drain(queues, RTCLane::main), std::vector<double>{3});
    queues.enqueue(h264(4, false), true);
    EXPECT_TRUE(drain(queues, RTCLane::video).empty());
}

}  // namespace
}  // namespace tessam
