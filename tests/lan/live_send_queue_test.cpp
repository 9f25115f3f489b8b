/*
 * Feeds LiveSendQueue with small handmade packets and checks what it keeps, what it drops and in
 * which order it hands packets out. Most tests append, read the counters and the keyframe flag,
 * then drain the queue. The pts serves as a serial number that shows which packets survived, and
 * kinds() reduces a drained list to a string so that order can be compared at a glance. The last
 * test swaps fixed sequences for seeded random traffic and checks the limits after every step.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "lan/live_send_queue.h"

namespace tessam {
namespace {

SharedBytes bytesOf(std::size_t size, std::uint8_t fill = 0x42) { return SharedBytes(Bytes(size, fill)); }

// An H.264 payload as far as the queue looks at it: the magic and the flag byte.
Packet h264(bool keyframe, std::size_t size = 64, double pts = 0) {
    // At least five bytes, because the magic and the flag are written by index below.
    Bytes payload(std::max<std::size_t>(size, 5), 0);
    payload[0] = 'U';
    payload[1] = 'L';
    payload[2] = 'V';
    payload[3] = '1';
    payload[4] = keyframe ? 1 : 0;
    return Packet(PacketKind::video, pts, SharedBytes(std::move(payload)));
}

// The 0xFF fill does not begin with the H.264 magic, which is all it takes for the queue to treat
// the packet as JPEG. It is not a picture that could be decoded.
Packet jpeg(double pts = 0, std::size_t size = 100) { return Packet(PacketKind::video, pts, bytesOf(size, 0xFF)); }
Packet audio(PacketKind kind, std::size_t size, double pts = 0) { return Packet(kind, pts, bytesOf(size)); }
// No payload is needed, as the control list is limited by number of packets and not by bytes.
Packet control(PacketKind kind = PacketKind::controlRequest, double pts = 0) { return Packet(kind, pts); }

// Pops until the queue answers nullopt, so a test can go on with the same queue afterwards. Flags
// and the program burst carry over.
std::vector<Packet> drain(LiveSendQueue& queue) {
    std::vector<Packet> out;
    while (auto packet = queue.popFirst()) out.push_back(*packet);
    return out;
}

// 'A' is voice and 'P' is program. All controls other than the heartbeat share 'K'.
std::string kinds(const std::vector<Packet>& packets) {
    std::string out;
    for (const auto& packet : packets) {
        switch (packet.kind) {
            case PacketKind::program:
                out += 'P';
                break;
            case PacketKind::voice:
                out += 'A';
                break;
            case PacketKind::video:
                out += 'V';
                break;
            case PacketKind::cursorState:
                out += 'C';
                break;
            case PacketKind::heartbeat:
                out += 'H';
                break;
            default:
                out += 'K';
                break;
        }
    }
    return out;
}

TEST(LiveSendQueue, ControlListRefusesThe129thButNotMediaOrARepeatedHeartbeat) {
    LiveSendQueue queue;
    ASSERT_TRUE(queue.append(control(PacketKind::heartbeat)));
    // The heartbeat above took the first place, so these 127 fill the list to exactly 128.
    for (int i = 1; i < 128; ++i) ASSERT_TRUE(queue.append(control())) << i;
    EXPECT_EQ(queue.controlCount(), 128u);
    EXPECT_FALSE(queue.append(control()));
    EXPECT_FALSE(queue.append(control(PacketKind::pairing)));
    EXPECT_EQ(queue.controlCount(), 128u);
    // The cursor and audio are held outside the control list, so a full list does not stop them.
    EXPECT_TRUE(queue.append(control(PacketKind::cursorState)));
    EXPECT_TRUE(queue.append(audio(PacketKind::voice, 3'840)));
    // True does not mean stored: a heartbeat is already waiting, so this one is absorbed and the
    // count stays at 128.
    EXPECT_TRUE(queue.append(control(PacketKind::heartbeat)));
    EXPECT_EQ(queue.controlCount(), 128u);
}

TEST(LiveSendQueue, HeartbeatIsQueuedOnceWhileOneWaits) {
    LiveSendQueue queue;
    // Leaves a single free place, which the first heartbeat takes. The second is then accepted
    // although the list is full.
    for (int i = 0; i < 127; ++i) ASSERT_TRUE(queue.append(control()));
    EXPECT_TRUE(queue.append(control(PacketKind::heartbeat)));
    EXPECT_EQ(queue.controlCount(), 128u);
    EXPECT_TRUE(queue.append(control(PacketKind::heartbeat)));
    EXPECT_EQ(queue.controlCount(), 128u);
    auto all = drain(queue);
    EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const Packet& p) { return p.kind == PacketKind::heartbeat; }),
              1);
    // Once it left, the next one is queued again.
    EXPECT_TRUE(queue.append(control(PacketKind::heartbeat)));
    EXPECT_EQ(queue.controlCount(), 1u);
}

TEST(LiveSendQueue, FifthH264FrameFlushesAndWaitsForAKeyframe) {
    LiveSendQueue queue;
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(queue.append(h264(i == 0, 64, i)));
    EXPECT_EQ(queue.compressedVideoCount(), 4u);
    // Four frames wait, so the fifth empties the list and is itself dropped as a delta frame.
    // append still returns true: losing video is no failure, unlike a full control list.
    EXPECT_TRUE(queue.append(h264(false, 64, 4)));
    EXPECT_EQ(queue.compressedVideoCount(), 0u);
    EXPECT_TRUE(queue.needsVideoKeyframe());
    // A delta frame refers to frames that were thrown away, so it is dropped until the keyframe
    // with pts 6 arrives.
    EXPECT_TRUE(queue.append(h264(false, 64, 5)));
    EXPECT_EQ(queue.compressedVideoCount(), 0u);
    EXPECT_TRUE(queue.needsVideoKeyframe());
    EXPECT_TRUE(queue.append(h264(true, 64, 6)));
    EXPECT_EQ(queue.compressedVideoCount(), 1u);
    EXPECT_FALSE(queue.needsVideoKeyframe());
    auto out = drain(queue);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].pts, 6);
}

TEST(LiveSendQueue, FifthFrameThatIsAKeyframeSurvivesTheFlush) {
    LiveSendQueue queue;
    // Delta frames are accepted from the start, since a new queue does not ask for a keyframe.
    for (int i = 0; i < 4; ++i) queue.append(h264(false, 64, i));
    // The flush comes first and the new frame is judged after it. Frames 0 to 3 go, and the
    // keyframe then enters an empty list and clears the need for another.
    queue.append(h264(true, 64, 9));
    EXPECT_FALSE(queue.needsVideoKeyframe());
    auto out = drain(queue);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].pts, 9);
}

TEST(LiveSendQueue, JpegAndH264ReplaceEachOther) {
    LiveSendQueue queue;
    for (int i = 0; i < 5; ++i) queue.append(h264(false, 64, i));
    ASSERT_TRUE(queue.needsVideoKeyframe());
    queue.append(h264(true, 64, 10));
    queue.append(h264(false, 64, 11));
    // The JPEG throws out the two H.264 frames that wait. That does not raise the keyframe flag,
    // because the stream has changed to pictures that stand alone.
    queue.append(jpeg(20));
    EXPECT_EQ(queue.compressedVideoCount(), 0u);
    EXPECT_FALSE(queue.needsVideoKeyframe());
    // Only one JPEG waits at a time: 21 takes the place of 20.
    queue.append(jpeg(21));
    auto out = drain(queue);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].pts, 21);

    queue.append(jpeg(30));
    queue.append(h264(true, 64, 31));
    EXPECT_FALSE(queue.hasJpegVideo());
    out = drain(queue);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].pts, 31);
}

TEST(LiveSendQueue, EmptyAndShortVideoPayloadsCountAsJpeg) {
    LiveSendQueue queue;
    queue.append(h264(false, 64, 1));
    // An empty payload, and below it three bytes that match the start of the magic but are too
    // short for it. Each replaces the video that was waiting, so only pts 3 is left.
    queue.append(Packet(PacketKind::video, 2, SharedBytes()));
    queue.append(Packet(PacketKind::video, 3, SharedBytes::fromText("ULV")));
    EXPECT_EQ(queue.compressedVideoCount(), 0u);
    auto out = drain(queue);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].pts, 3);
}

// Dropping an oversized frame breaks the chain of references: the frames
// after it must wait for a keyframe, whether the dropped one was a keyframe
// that arrived while one was needed or not.
TEST(LiveSendQueue, OversizedH264FrameIsDroppedAndKeepsAskingForAKeyframe) {
    struct Case {
        const char* name;
        bool needKeyframeFirst;
        bool oversizedIsKeyframe;
    };
    for (const Case& c : {Case{"keyframe while one is needed", true, true}, Case{"keyframe", false, true},
                          Case{"delta frame", false, false}}) {
        SCOPED_TRACE(c.name);
        LiveSendQueue queue;
        // The first case starts with the flag already set. The others start with it clear and
        // nothing waiting, so the flag checked below can only come from the oversized frame.
        if (c.needKeyframeFirst) {
            for (int i = 0; i < 5; ++i) queue.append(h264(false));
            ASSERT_TRUE(queue.needsVideoKeyframe());
        } else {
            queue.append(h264(true, 64, 1));
            drain(queue);
        }
        // One byte above the limit. The frame of 1,500,000 bytes further down is exactly at it and
        // is accepted.
        EXPECT_TRUE(queue.append(h264(c.oversizedIsKeyframe, 1'500'001, 2)));
        EXPECT_EQ(queue.compressedVideoCount(), 0u);
        EXPECT_TRUE(queue.needsVideoKeyframe());
        queue.append(h264(false, 64, 3));
        EXPECT_EQ(queue.compressedVideoCount(), 0u);
        queue.append(h264(true, 1'500'000, 4));
        EXPECT_FALSE(queue.needsVideoKeyframe());
        EXPECT_EQ(queue.compressedVideoCount(), 1u);
    }
}

TEST(LiveSendQueue, OversizedJpegIsDroppedWithoutTouchingAnythingElse) {
    LiveSendQueue queue;
    // The fifth delta frame flushes the list, and the keyframe after it is then the single H.264
    // frame that waits.
    for (int i = 0; i < 5; ++i) queue.append(h264(false));
    queue.append(h264(true, 64, 7));
    // Size is checked before the replacement, so a JPEG that cannot be sent does not cost the
    // waiting H.264 frame.
    queue.append(jpeg(8, 1'500'001));
    EXPECT_EQ(queue.compressedVideoCount(), 1u);
    EXPECT_FALSE(queue.hasJpegVideo());
    queue.append(jpeg(9, 1'500'000));
    EXPECT_TRUE(queue.hasJpegVideo());
    EXPECT_EQ(queue.compressedVideoCount(), 0u);
}

TEST(LiveSendQueue, VoiceBudgetKeepsTheNewestTenAndLeavesProgramAlone) {
    LiveSendQueue queue;
    for (int i = 0; i < 11; ++i) {
        queue.append(audio(PacketKind::voice, 3'840, i));
        // Runs for 0, 3, 6 and 9, which gives the four program packets, pts 100 to 109. With ten
        // voice packets left, 14 come out.
        if (i % 3 == 0) queue.append(audio(PacketKind::program, 1'000, 100 + i));
    }
    EXPECT_EQ(queue.voiceCount(), 10u);
    // 10 x 3,840 is exactly the voice budget, so the eleventh packet pushes out one, the oldest.
    EXPECT_EQ(queue.voiceBytes(), 38'400u);
    EXPECT_EQ(queue.programCount(), 4u);
    auto out = drain(queue);
    ASSERT_EQ(out.size(), 14u);
    EXPECT_EQ(out.front().kind, PacketKind::voice);
    EXPECT_EQ(out.front().pts, 1);  // the oldest went
    EXPECT_EQ(out[9].pts, 10);
    EXPECT_EQ(out[10].kind, PacketKind::program);
}

TEST(LiveSendQueue, AudioLargerThanItsBudgetLeavesNoneOfItsKind) {
    LiveSendQueue queue;
    queue.append(audio(PacketKind::voice, 3'840, 1));
    queue.append(audio(PacketKind::voice, 3'840, 2));
    queue.append(audio(PacketKind::program, 8'000, 3));
    // More than the 38,400 bytes of the voice budget but still a permitted payload. The older
    // voice packets are removed to make room, and then the packet itself does not fit either.
    queue.append(audio(PacketKind::voice, 40'000, 4));
    EXPECT_EQ(queue.voiceCount(), 0u);
    EXPECT_EQ(queue.programCount(), 1u);

    queue.append(audio(PacketKind::voice, 3'840, 5));
    queue.append(audio(PacketKind::voice, 70'000, 6));  // beyond any payload: dropped alone
    EXPECT_EQ(queue.voiceCount(), 1u);

    queue.append(audio(PacketKind::program, 65'536, 7));
    // 8,000 + 65,536 + 65,536 is 139,072, above the 96,000 allowed. Without the oldest it is still
    // 131,072, so the second has to go too.
    queue.append(audio(PacketKind::program, 65'536, 8));
    EXPECT_EQ(queue.programCount(), 1u);  // 8,000 + 65,536 fit; a second 65,536 pushes both older out
    EXPECT_EQ(queue.programBytes(), 65'536u);
}

TEST(LiveSendQueue, FourProgramPacketsGoOutForEachWaitingVideoFrame) {
    LiveSendQueue queue;
    for (int i = 0; i < 6; ++i) queue.append(audio(PacketKind::program, 1'920, i));
    queue.append(h264(true));
    // Four program packets pass while the frame waits, then the frame goes, and the last two
    // follow with no video left to yield to.
    EXPECT_EQ(kinds(drain(queue)), "PPPPVPP");

    // Without video waiting, program flows freely, and the burst resets on video.
    for (int i = 0; i < 10; ++i) queue.append(audio(PacketKind::program, 8, i));
    EXPECT_EQ(kinds(drain(queue)), "PPPPPPPPPP");
    // The ten packets just sent already count as a full burst. The JPEG therefore leaves first,
    // and its departure resets the count for the three behind it.
    for (int i = 0; i < 3; ++i) queue.append(audio(PacketKind::program, 8, i));
    queue.append(jpeg());
    EXPECT_EQ(kinds(drain(queue)), "VPPP");
}

TEST(LiveSendQueue, PriorityIsControlCursorVoiceProgramVideo) {
    LiveSendQueue queue;
    // Appended in the reverse of the expected order, so plain first-in, first-out behaviour would
    // fail.
    queue.append(jpeg(1));
    queue.append(audio(PacketKind::program, 8, 2));
    queue.append(audio(PacketKind::voice, 8, 3));
    queue.append(control(PacketKind::cursorState, 4));
    queue.append(control(PacketKind::cursorState, 5));
    queue.append(control(PacketKind::pairing, 6));
    auto out = drain(queue);
    EXPECT_EQ(kinds(out), "KCAPV");
    EXPECT_EQ(out[1].pts, 5);  // only the latest cursor
    EXPECT_FALSE(queue.popFirst().has_value());
}

TEST(LiveSendQueue, DiscardKeepsControlsCursorAndVoice) {
    LiveSendQueue queue;
    queue.append(h264(true));
    queue.append(audio(PacketKind::program, 8));
    queue.append(audio(PacketKind::voice, 8));
    queue.append(control(PacketKind::cursorState));
    queue.append(control());
    // Removing a waiting H.264 frame breaks the chain of references, hence the flag. In the JPEG
    // case below nothing depends on the lost picture, so the flag stays clear.
    queue.discardProgramVideo();
    EXPECT_TRUE(queue.needsVideoKeyframe());
    EXPECT_EQ(kinds(drain(queue)), "KCA");

    LiveSendQueue jpegOnly;
    jpegOnly.append(jpeg());
    jpegOnly.discardProgramVideo();
    EXPECT_FALSE(jpegOnly.needsVideoKeyframe());
    EXPECT_TRUE(jpegOnly.empty());
}

TEST(LiveSendQueue, DiscardResetsTheProgramBurst) {
    LiveSendQueue queue;
    for (int i = 0; i < 5; ++i) queue.append(audio(PacketKind::program, 8));
    queue.append(jpeg());
    // A braced list is evaluated from left to right, so the four pops happen in order. They use up
    // the burst and leave one program packet and the JPEG.
    EXPECT_EQ(kinds({*queue.popFirst(), *queue.popFirst(), *queue.popFirst(), *queue.popFirst()}), "PPPP");
    queue.discardProgramVideo();
    for (int i = 0; i < 5; ++i) queue.append(audio(PacketKind::program, 8));
    queue.append(jpeg());
    // If the discard had kept the burst count at four, the JPEG would come first and the result
    // would be "VPPPPP".
    EXPECT_EQ(kinds(drain(queue)), "PPPPVP");
}

// Random producers: the bounds hold after every step, and no delta frame is
// ever queued between a flush and the next keyframe.
TEST(LiveSendQueue, BoundsHoldUnderRandomTraffic) {
    // A fixed seed gives the same traffic on every run, so a failure can be repeated.
    std::mt19937 random(20240611);
    for (int run = 0; run < 20; ++run) {
        LiveSendQueue queue;
        // The test's own model of the keyframe flag, worked out from the rules and compared with
        // the queue's answer.
        bool waitingForKeyframe = false;
        for (int step = 0; step < 3'000; ++step) {
            const int choice = static_cast<int>(random() % 100);
            if (choice < 25) {
                bool key = random() % 8 == 0;
                // Taken before the append, since a count of four is what tells that this frame
                // causes a flush.
                std::size_t before = queue.compressedVideoCount();
                queue.append(h264(key, 64 + random() % 2'000));
                if (before > 3) waitingForKeyframe = true;
                if (waitingForKeyframe && !key) {
                    EXPECT_EQ(queue.compressedVideoCount(), before > 3 ? 0u : before);
                }
                // Comes after the flush has been modelled: a keyframe that arrives as the fifth
                // frame first raises the flag and then clears it.
                if (key) waitingForKeyframe = false;
                EXPECT_EQ(queue.needsVideoKeyframe(), waitingForKeyframe);
            } else if (choice < 30) {
                queue.append(jpeg());
                // A JPEG ends the wait for a keyframe. These are far below the size limit, so none
                // is dropped.
                waitingForKeyframe = false;
            } else if (choice < 50) {
                // Sizes run from 8 to 65,536 bytes. One program packet always fits its budget of
                // 96,000, while a large voice packet below can exceed its 38,400 alone.
                queue.append(audio(PacketKind::program, 8 * (1 + random() % 8'192)));
            } else if (choice < 65) {
                queue.append(audio(PacketKind::voice, 8 * (1 + random() % 8'192)));
            } else if (choice < 70) {
                queue.append(control(PacketKind::cursorState));
            } else if (choice < 75) {
                // The result is ignored because false is a valid answer once the control list is
                // full.
                queue.append(control(random() % 2 ? PacketKind::heartbeat : PacketKind::pairing));
            } else if (choice < 77) {
                // Discarding raises the flag only if H.264 frames were lost; a wait already under
                // way goes on.
                if (queue.compressedVideoCount() > 0) waitingForKeyframe = true;
                queue.discardProgramVideo();
                EXPECT_EQ(queue.needsVideoKeyframe(), waitingForKeyframe);
            } else {
                // 23 steps in 100 take a packet out and the others add or discard, so the lists do
                // fill up and the limits are reached.
                queue.popFirst();
            }
            ASSERT_LE(queue.controlCount(), 128u);
            ASSERT_LE(queue.programBytes(), 96'000u);
            ASSERT_LE(queue.voiceBytes(), 38'400u);
            ASSERT_LE(queue.compressedVideoCount(), 4u);
        }
    }
}

}  // namespace
}  // namespace tessam
