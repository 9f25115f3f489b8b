/*
 * Feeds packets to a MediaReceiver one at a time and checks when pictures and sound come out, what
 * is dropped and what is reported. All tests but the last build a Harness, which puts the receiver
 * on a manual clock: send() hands over a packet and waits for the queues, advance() moves the
 * clock and runs what falls due, and the callbacks write down results for the test to compare.
 * Time stands still between those calls, so expected times are plain sums: the clock reading when
 * the anchoring packet came, plus the distance between the two time stamps, plus the planned
 * delay. The last test runs on real timers instead and waits for its picture.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <future>
#include <limits>
#include <mutex>
#include <tuple>

#include "base/manual_clock.h"
#include "media/h264_live_encoder.h"
#include "media/h264_video_packet.h"
#include "media/live_video_encoder.h"
#include "media/media_receiver.h"
#include "manual_playout_scheduler.h"
#include "recording_audio_player.h"
#include "synthetic_frames.h"

namespace tessam {
namespace {

using Node = AudioPlayer::Node;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
// Host times here are sums of doubles near 1000, which are exact to about 1e-13. This margin
// forgives rounding and nothing else: a plan that is off by a microsecond fails.
constexpr double tight = 1e-9;

// Canonical PCM with every sample at `value`.
Bytes pcm(std::size_t frames, float value = 0.25f) {
    // A frame is two 4-byte floats, so 8 bytes. The tests count 480 frames as 10 ms, which makes
    // 960 frames 20 ms and 4,800 frames 0.1 s.
    Bytes out(frames * 8);
    for (std::size_t i = 0; i < frames * 2; ++i) std::memcpy(&out[4 * i], &value, 4);
    return out;
}

// A JPEG whose width tells the frames apart.
Bytes jpeg(int width, int height = 24) {
    LiveVideoEncoder encoder;
    // The width also serves as the picture's number in the synthetic sequence. A failed encoding
    // is recorded and gives an empty payload, because an ASSERT cannot be used in a function that
    // returns a value.
    auto file = encoder.encode(synthetic::syntheticFrame(width, height, width), CaptureQuality::fluid, 0.0);
    EXPECT_TRUE(file);
    return file ? *file : Bytes{};
}

// Real H.264 payloads of a small moving picture.
class H264Stream {
public:
    // The encoder carries its state from call to call, so each P-frame builds on the frames made
    // before it, sent or not. Tests must therefore send payloads in the order they were made, and
    // a payload the receiver drops leaves a real gap for the following ones. The encoder's own
    // times run at 25 frames a second and are independent of the packet's time stamp.
    Bytes next(bool keyframe = false) {
        if (keyframe) encoder_.requestKeyframe();
        auto payload = encoder_.encode(synthetic::syntheticFrame(64, 48, t_), t_ * 0.04, 300'000, 25);
        ++t_;
        EXPECT_TRUE(payload);
        // t_ has already moved on, so t_ == 1 means the very first frame, which is a keyframe even
        // when none was asked for. A keyframe at an unexpected place would hide a gap that a test
        // relies on, so it counts as a failure here.
        if (payload) { EXPECT_EQ(H264VideoPacket::isKeyframe(*payload), keyframe || t_ == 1) << "frame " << t_ - 1; }
        return payload ? *payload : Bytes{};
    }

private:
    H264LiveEncoder encoder_;
    int t_ = 0;
};

// A receiver on a manual clock with a recording sound output; every callback
// is written down with the clock reading at which it came.
class Harness {
public:
    // A picture handed to onImage: `at` is the clock reading at that moment, and the width
    // identifies the JPEG it came from.
    struct Image {
        double at;
        int width;
    };
    // One report through onStats, with its running totals and the clock reading at which it came.
    struct Stats {
        std::uint64_t video, program, voice;
        double at;
    };

    // With withPlayer false, makePlayer stays empty and the receiver has no way to open a sound
    // output. The callbacks are set before the first packet is handed over, so no result goes
    // unrecorded.
    explicit Harness(bool withPlayer = true) {
        MediaReceiverEnvironment environment;
        environment.clock = clock;
        environment.scheduler = scheduler;
        if (withPlayer) environment.makePlayer = [this] {
            // The same player is handed out each time. A reopened output therefore adds to the
            // earlier recordings, and playersMade tells how often one was asked for.
            ++playersMade;
            return player;
        };
        receiver = MediaReceiver::create(environment);
        // The scheduler calls this after each piece of work, before it moves the clock on. Without
        // it a picture decoded on the other queue could be written down with a later clock reading
        // than its deadline.
        scheduler->settle = [this] { drain(); };
        receiver->onImage = [this](const VideoFrame& frame) {
            EXPECT_TRUE(frame.isValid());
            std::lock_guard guard(mutex);
            images.push_back({clock->hostTime(), frame.width});
        };
        receiver->onError = [this](const std::string& text) {
            std::lock_guard guard(mutex);
            errors.push_back(text);
        };
        receiver->onStatus = [this](const std::string& text) {
            std::lock_guard guard(mutex);
            statuses.push_back(text);
        };
        receiver->onStats = [this](std::uint64_t video, std::uint64_t program, std::uint64_t voice) {
            std::lock_guard guard(mutex);
            stats.push_back({video, program, voice, clock->hostTime()});
        };
        receiver->onKeyframeNeeded = [this] {
            std::lock_guard guard(mutex);
            ++keyframeRequests;
        };
        start = clock->hostTime();
    }
    // The callbacks use `this`, and the mutex and the vectors are destroyed before the receiver,
    // as they are declared after it. Stopping and then draining here lets the work run out while
    // those members still exist. A decoder that was held must have been let go by this point, or
    // the drain would wait on it.
    ~Harness() {
        receiver->stop();
        receiver->drain();
    }

    double now() const { return clock->hostTime(); }
    // Hands the packet over without waiting, so several can pile up in front of the play-out
    // queue. Tests that need the outcome of one packet before the next use send().
    void post(PacketKind kind, double pts, const Bytes& payload) {
        receiver->receive(Packet(kind, pts, SharedBytes(payload)));
    }
    void send(PacketKind kind, double pts, const Bytes& payload) {
        post(kind, pts, payload);
        drain();
    }
    void configure(double jitter, double offset, float programVolume = 1, float voiceVolume = 1) {
        receiver->configure(jitter, offset, programVolume, voiceVolume);
        drain();
    }
    void advance(double seconds) { scheduler->advance(seconds); }
    void advanceTo(double time) { scheduler->advanceTo(time); }
    // While the decoder is held, receiver->drain() would wait for a queue that cannot move, and
    // the scheduler's settle step would hang with it. Only the play-out queue is drained in that
    // time.
    void drain() {
        if (decoderHeld) {
            receiver->queue().drain();
        } else {
            receiver->drain();
        }
    }

    // Holds the play-out queue until the returned promise is set.
    std::promise<void> block() {
        // The waiting task holds a shared_future because a std::function must be copyable, which a
        // plain future is not. Draining before the promise is set would never return. If the
        // promise is destroyed unset, its destructor also ends the wait.
        std::promise<void> gate;
        receiver->queue().post([opened = gate.get_future().share()] { opened.wait(); });
        return gate;
    }

    // Holds the decoder's queue until the returned function is called; till
    // then draining and the scheduler wait only for the play-out queue.
    std::function<void()> holdDecoder() {
        // The flag is raised before the gate is posted, so no drain in between waits for the held
        // queue. The returned function holds the last lasting reference to the promise: should a
        // failed ASSERT leave the test early, that function is destroyed before the harness, the
        // broken promise ends the wait, and the harness can still drain.
        decoderHeld = true;
        auto gate = std::make_shared<std::promise<void>>();
        receiver->videoQueue().post([opened = gate->get_future().share()] { opened.wait(); });
        return [this, gate] {
            gate->set_value();
            // Cleared before drain(), so that this drain waits for the decoder as well and the
            // pictures it held are recorded when the function returns.
            decoderHeld = false;
            drain();
        };
    }

    std::vector<Image> shown() {
        std::lock_guard guard(mutex);
        return images;
    }

    // Declared before the scheduler, whose initializer takes this clock. Members are initialized
    // in the order of their declaration, so swapping the two would hand the scheduler an empty
    // pointer.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(1000.0);
    std::shared_ptr<test::ManualPlayoutScheduler> scheduler = std::make_shared<test::ManualPlayoutScheduler>(clock);
    std::shared_ptr<test::RecordingAudioPlayer> player = std::make_shared<test::RecordingAudioPlayer>();
    std::shared_ptr<MediaReceiver> receiver;
    double start = 0;
    int playersMade = 0;

    std::mutex mutex;
    std::vector<Image> images;
    std::vector<std::string> errors;
    std::vector<std::string> statuses;
    std::vector<Stats> stats;
    int keyframeRequests = 0;
    std::atomic<bool> decoderHeld{false};
};

// The jitter delays both picture and sound, held between 20 and 2000 ms. The offset, held within
// 2000 ms either way, adds to one side only: a positive one delays the sound, a negative one the
// picture. So 100 ms and -300 ms give 0.1 + 0.3 = 0.4 s for the picture and 0.1 s for the sound,
// while 5000 and 2500 give 2.0 s and 2.0 + 2.0 = 4.0 s. NaN for both falls back to 120 ms and no
// offset.
TEST(MediaReceiver, PlayTimesFollowJitterAndOffset) {
    struct Case {
        const char* name;
        bool configured;
        double jitter, offset;
        double videoDelay, audioDelay;
    };
    const Case cases[] = {
        {"before any configure", false, 0, 0, 0.15, 0.15},
        {"80 ms, no offset", true, 80, 0, 0.08, 0.08},
        {"80 ms, sound 200 ms later", true, 80, 200, 0.08, 0.28},
        {"100 ms, picture 300 ms later", true, 100, -300, 0.4, 0.1},
        {"jitter below the floor", true, 10, 0, 0.02, 0.02},
        {"no numbers", true, nan, nan, 0.12, 0.12},
        {"beyond both ceilings", true, 5000, 2500, 2.0, 4.0},
        {"longest picture delay", true, 2000, -2000, 4.0, 2.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        if (c.configured) h.configure(c.jitter, c.offset);
        const double t = h.now();
        h.send(PacketKind::video, 50.0, jpeg(40));
        h.send(PacketKind::program, 50.0, pcm(480));
        h.send(PacketKind::video, 50.04, jpeg(42));
        // Sound reaches the player on arrival with a start time in the future, so the clock need
        // not get as far as audioDelay. It has to pass the second picture, which is due 0.04 s
        // after the first.
        h.advance(c.videoDelay + 0.1);

        const auto images = h.shown();
        ASSERT_EQ(images.size(), 2u);
        EXPECT_EQ(images[0].width, 40);
        EXPECT_NEAR(images[0].at, t + c.videoDelay, tight);
        EXPECT_EQ(images[1].width, 42);
        EXPECT_NEAR(images[1].at, t + c.videoDelay + 0.04, tight);
        const auto sound = h.player->scheduled(Node::program);
        ASSERT_EQ(sound.size(), 1u);
        EXPECT_NEAR(sound[0].hostTime, t + c.audioDelay, tight);
        EXPECT_NEAR(sound[0].hostTime - images[0].at, c.audioDelay - c.videoDelay, tight);
        EXPECT_TRUE(h.errors.empty());
    }
}

// The sound ties time stamp 10.0 to t, and the picture, stamped 10.05, follows that clock: it
// shows at t + 0.05 + 0.08 = t + 0.13. Had the picture set an anchor of its own on arrival at t +
// 0.02, it would show at t + 0.10.
TEST(MediaReceiver, FirstProgramPacketAnchorsTheClock) {
    Harness h;
    h.configure(80, 0);
    const double t = h.now();
    h.send(PacketKind::program, 10.0, pcm(480));
    h.advance(0.02);
    h.send(PacketKind::video, 10.05, jpeg(30));
    h.advance(0.5);
    ASSERT_EQ(h.player->scheduled(Node::program).size(), 1u);
    EXPECT_NEAR(h.player->scheduled(Node::program)[0].hostTime, t + 0.08, tight);
    const auto images = h.shown();
    ASSERT_EQ(images.size(), 1u);
    EXPECT_NEAR(images[0].at, t + 0.05 + 0.08, tight);
}

TEST(MediaReceiver, VideoQueueLengthScalesWithTheDelay) {
    struct Case {
        double jitter, offset;
        std::size_t limit;
    };
    // The limits fit the picture delay plus half a second at 30 frames a second, rounded up and
    // capped at 128. For 80 ms that is 0.58 * 30 = 17.4, so 18; for 2000 and -2000 ms the delay is
    // 4 s, and 135 is cut to 128.
    const Case cases[] = {{80, 0, 18}, {100, 0, 18}, {150, 0, 20}, {20, 0, 16}, {2000, -2000, 128}};
    const Bytes frame = jpeg(16, 16);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.jitter << " ms / " << c.offset << " ms");
        Harness h;
        h.configure(c.jitter, c.offset);
        // Stamps 1 ms apart keep the whole run inside the accepted time window, and sending one at
        // a time keeps the limit on packets in flight out of play. What is left to drop the last
        // three is the queue length.
        for (std::size_t i = 0; i < c.limit + 3; ++i) h.send(PacketKind::video, 0.001 * double(i), frame);
        h.advance(5);
        EXPECT_EQ(h.shown().size(), c.limit);
        EXPECT_TRUE(h.errors.empty());
    }
}

TEST(MediaReceiver, FramesShowInOrderAtTheirTimes) {
    Harness h;
    h.configure(80, 0);
    const double t = h.now();
    for (int i = 0; i < 5; ++i) h.post(PacketKind::video, 0.04 * i, jpeg(20 + 2 * i));
    h.drain();
    h.advance(1);
    const auto images = h.shown();
    ASSERT_EQ(images.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(images[i].width, 20 + 2 * i);
        EXPECT_NEAR(images[i].at, t + 0.08 + 0.04 * i, tight);
    }
}

TEST(MediaReceiver, AShorterDelayNeverShowsAnOlderFrameAfterANewerOne) {
    // A JPEG queued under a long delay is passed over when a later frame
    // falls due first; it does not appear afterwards.
    {
        Harness h;
        h.configure(1000, 0);
        const double t = h.now();
        h.send(PacketKind::video, 0.0, jpeg(20));
        h.configure(20, 0);
        h.send(PacketKind::video, 0.04, jpeg(22));
        h.advance(2);
        const auto images = h.shown();
        ASSERT_EQ(images.size(), 1u);
        EXPECT_EQ(images[0].width, 22);
        // The new configuration changes the delay but keeps the anchor of the first frame: 0.04 +
        // 0.02 = 0.06 s after t. The older JPEG was planned for t + 1.
        EXPECT_NEAR(images[0].at, t + 0.06, tight);
    }
    // An H.264 keyframe in that position is decoded first, so the P-frame
    // that builds on it shows.
    {
        Harness h;
        H264Stream stream;
        h.configure(1000, 0);
        h.send(PacketKind::video, 0.0, stream.next(true));
        h.configure(20, 0);
        h.send(PacketKind::video, 0.04, stream.next());
        h.advance(2);
        // One picture, not two: the older keyframe serves the decoder without being shown itself.
        EXPECT_EQ(h.shown().size(), 1u);
        EXPECT_EQ(h.keyframeRequests, 0);
        EXPECT_TRUE(h.errors.empty());
    }
}

// A JPEG stands alone, so a frame outside its window can be dropped without harm to the next and
// without asking for a keyframe. With an 80 ms delay and the clock at t + 0.3, stamp 0.04 was due
// at t + 0.12 and stamp 0.15 at t + 0.23; being 0.18 s late is too much, 0.07 s is not.
TEST(MediaReceiver, LateAndEarlyJpegFramesAreDropped) {
    Harness h;
    h.configure(80, 0);
    const double t = h.now();
    h.send(PacketKind::video, 0.0, jpeg(20));
    h.advance(0.3);
    h.send(PacketKind::video, 0.04, jpeg(22));  // due 0.18 s ago: late
    h.send(PacketKind::video, 0.15, jpeg(24));  // due 0.07 s ago: still shown, at once
    h.send(PacketKind::video, 1.00, jpeg(26));  // due 0.78 s ahead: early
    h.advance(2);
    // A heartbeat is not counted itself but brings a report, so stats.back() holds the totals
    // after the last frame. Reports are spaced out, and without this the newest one could predate
    // some frames.
    h.send(PacketKind::heartbeat, 0, {});
    const auto images = h.shown();
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0].width, 20);
    EXPECT_NEAR(images[0].at, t + 0.08, tight);
    EXPECT_EQ(images[1].width, 24);
    EXPECT_NEAR(images[1].at, t + 0.3, tight);
    EXPECT_EQ(h.stats.back().video, 2u);
    EXPECT_EQ(h.keyframeRequests, 0);
}

// Unlike a late JPEG, a late H.264 frame has to go through the decoder, because the frames after
// it build on it. It counts as accepted, so the statistics say three where two pictures are shown.
TEST(MediaReceiver, LateH264FramesAreDecodedButNotShown) {
    Harness h;
    H264Stream stream;
    h.configure(80, 0);
    const double t = h.now();
    h.send(PacketKind::video, 0.0, stream.next(true));
    h.advance(0.3);
    h.send(PacketKind::video, 0.04, stream.next());  // 0.18 s late
    h.send(PacketKind::video, 0.28, stream.next());  // due at 0.36
    h.advance(1);
    h.send(PacketKind::heartbeat, 0, {});
    const auto images = h.shown();
    ASSERT_EQ(images.size(), 2u);
    EXPECT_NEAR(images[0].at, t + 0.08, tight);
    EXPECT_NEAR(images[1].at, t + 0.36, tight);
    EXPECT_EQ(h.stats.back().video, 3u);  // the late one was accepted
    EXPECT_EQ(h.keyframeRequests, 0);
    EXPECT_TRUE(h.errors.empty());
}

// The clock starts over only when a frame is far out of place and more than a second has passed
// since both the last frame and the last restart. The second frame comes at t + 2 though due at t
// + 0.12, and becomes the new anchor. The one stamped 5.0 comes 0.5 s later, is due 4.54 s ahead,
// and is dropped. The frame stamped 5.04 comes 1.1 s after the restart; the dropped frame does not
// count as the last one, or it would be refused too.
TEST(MediaReceiver, ClockAnchorsAgainAfterAPauseButNotTooOften) {
    Harness h;
    h.configure(80, 0);
    const double t = h.now();
    h.send(PacketKind::voice, 0, pcm(480));  // opens the sound output
    h.send(PacketKind::video, 0.0, jpeg(20));
    h.advance(2);
    // Long after its place on the old clock: starts the clock over.
    h.send(PacketKind::video, 0.04, jpeg(22));
    h.advance(0.5);
    // Within a second of that: out of the window and dropped.
    h.send(PacketKind::video, 5.0, jpeg(24));
    h.advance(0.6);
    // More than a second after both the last frame and the last re-anchoring.
    const double late = h.now();
    h.send(PacketKind::video, 5.04, jpeg(26));
    h.advance(1);

    const auto images = h.shown();
    ASSERT_EQ(images.size(), 3u);
    EXPECT_NEAR(images[0].at, t + 0.08, tight);
    EXPECT_EQ(images[1].width, 22);
    EXPECT_NEAR(images[1].at, t + 2 + 0.08, tight);
    EXPECT_EQ(images[2].width, 26);
    EXPECT_NEAR(images[2].at, late + 0.08, tight);
    // Program sound started over with each re-anchoring; voice was left alone.
    EXPECT_EQ(h.player->flushes(), (std::vector<Node>{Node::program, Node::program}));
}

// Drops of H.264 frames: the frames after the gap are not shown (they would
// build on a missing picture), a keyframe is asked for once, and the next
// keyframe brings the picture back.
TEST(MediaReceiver, DroppedH264FramesWaitForTheNextKeyframe) {
    enum class Cause { early, queueFull, inFlight };
    const std::pair<const char*, Cause> cases[] = {
        {"too early", Cause::early}, {"queue full", Cause::queueFull}, {"too many in flight", Cause::inFlight}};
    for (const auto& [name, cause] : cases) {
        SCOPED_TRACE(name);
        Harness h;
        H264Stream stream;
        std::size_t before = 0;
        double pts = 0;
        // Each case shows `before` pictures and loses one frame in its own way. `pts` is then a
        // stamp close to the current clock reading, so the frames sent afterwards fall inside the
        // window and only the missing picture can keep them from showing.
        switch (cause) {
            case Cause::early: {
                h.configure(80, 0);
                for (int i = 0; i < 3; ++i) h.send(PacketKind::video, 0.04 * i, stream.next(i == 0));
                h.advance(0.2);
                h.send(PacketKind::video, 10.0, stream.next());  // dropped: far ahead
                before = 3;
                pts = 0.16;
                break;
            }
            case Cause::queueFull: {
                h.configure(20, 0);  // 16 entries
                for (int i = 0; i < 16; ++i) h.send(PacketKind::video, 0.01 * i, stream.next(i == 0));
                h.send(PacketKind::video, 0.16, stream.next());  // dropped: queue full
                h.advance(0.3);
                before = 16;
                pts = 0.3;
                break;
            }
            case Cause::inFlight: {
                h.configure(1000, 0);  // 45 entries, so only the door drops
                // With the play-out queue held, the packets stay in flight and the forty-first is
                // refused on handing over. The manual clock does not move meanwhile, so the first
                // packet still anchors at h.start.
                auto gate = h.block();
                for (int i = 0; i < 40; ++i) h.post(PacketKind::video, 0.01 * i, stream.next(i == 0 || i == 25));
                h.post(PacketKind::video, 0.40, stream.next());  // dropped at the door
                gate.set_value();
                h.drain();
                h.advance(1.5);
                before = 40;
                pts = 1.5;
                break;
            }
        }
        ASSERT_EQ(h.shown().size(), before);
        // A loss at the door comes to light with the next packet.
        if (cause != Cause::inFlight) { EXPECT_EQ(h.keyframeRequests, 1); }

        const double delay = cause == Cause::inFlight ? 1.0 : cause == Cause::queueFull ? 0.02 : 0.08;
        // This P-frame and the next build on the dropped one, which the encoder did produce.
        // Neither may show, and as the clock stands still between them, the second must not bring
        // another request.
        h.send(PacketKind::video, pts, stream.next());
        EXPECT_EQ(h.keyframeRequests, 1);
        h.send(PacketKind::video, pts + 0.04, stream.next());
        // The anchor ties stamp 0 to h.start, so a frame is due at its stamp plus the delay. In
        // the early case that is 0.16 + 0.08 + 0.08 = 0.32 s after the start.
        const double keyframeAt = h.start + pts + 0.08 + delay;
        h.send(PacketKind::video, pts + 0.08, stream.next(true));
        h.send(PacketKind::video, pts + 0.12, stream.next());
        h.advance(delay + 0.5);

        const auto images = h.shown();
        // The two added pictures are the keyframe and the P-frame after it; the two P-frames
        // before the keyframe are missing.
        ASSERT_EQ(images.size(), before + 2);
        EXPECT_NEAR(images[before].at, keyframeAt, tight);
        EXPECT_EQ(h.keyframeRequests, 1);
        EXPECT_TRUE(h.errors.empty());
    }
}

// The first request comes at t + 0.1, when the far-off frame is dropped. The P-frame sent at t +
// 0.6 falls within a second of it and stays silent. The one sent at t + 1.2 is 1.1 s after the
// first request and brings the second. No keyframe arrives in the whole test, so the opening
// picture remains the only one.
TEST(MediaReceiver, KeyframeIsAskedForAgainOnlyAfterASecond) {
    Harness h;
    H264Stream stream;
    h.configure(80, 0);
    h.send(PacketKind::video, 0.0, stream.next(true));
    h.advance(0.1);
    h.send(PacketKind::video, 10.0, stream.next());  // dropped
    EXPECT_EQ(h.keyframeRequests, 1);
    h.advance(0.5);
    h.send(PacketKind::video, 0.6, stream.next());  // not shown, no second request yet
    h.advance(0.6);
    EXPECT_EQ(h.keyframeRequests, 1);
    h.send(PacketKind::video, 1.2, stream.next());  // still no keyframe after a second
    h.advance(0.2);
    EXPECT_EQ(h.keyframeRequests, 2);
    EXPECT_EQ(h.shown().size(), 1u);
}

// A slow picture holds up neither the sound nor the clock: decoding has a
// queue of its own.
TEST(MediaReceiver, SoundIsPlannedWhileAPictureWaitsForTheDecoder) {
    Harness h;
    H264Stream stream;
    h.configure(80, 0);
    auto release = h.holdDecoder();
    h.send(PacketKind::video, 0.0, stream.next(true));
    // The picture is due at 0.08 s. While the decoder is held, the scheduler waits only for the
    // play-out queue, which is why this returns although the picture is stuck.
    h.advance(0.1);  // due, and handed to the decoder
    h.send(PacketKind::program, 0.1, pcm(480));
    ASSERT_EQ(h.player->scheduled(AudioPlayer::Node::program).size(), 1u);
    EXPECT_NEAR(h.player->scheduled(AudioPlayer::Node::program)[0].hostTime, h.start + 0.18, tight);
    EXPECT_TRUE(h.shown().empty());
    release();
    EXPECT_EQ(h.shown().size(), 1u);
}

TEST(MediaReceiver, PicturesBeyondWhatTheDecoderHasWaitingAreLost) {
    Harness h;
    H264Stream stream;
    h.configure(80, 0);
    auto release = h.holdDecoder();
    for (int i = 0; i < 12; ++i) h.send(PacketKind::video, 0.04 * i, stream.next(i == 0));
    // The last of the twelve is due at 0.44 + 0.08 = 0.52 s. The gate was posted straight to the
    // decoder's queue and takes none of the eight places.
    h.advance(0.6);  // all due: eight wait for the decoder, the other four are lost
    EXPECT_EQ(h.keyframeRequests, 1);
    release();
    EXPECT_EQ(h.shown().size(), std::size_t(MediaReceiver::maximumDecodesWaiting));

    // The decoder starts over at the next keyframe.
    h.send(PacketKind::video, 0.48, stream.next());
    h.send(PacketKind::video, 0.52, stream.next(true));
    h.advance(0.1);
    EXPECT_EQ(h.shown().size(), std::size_t(MediaReceiver::maximumDecodesWaiting) + 1);
    EXPECT_EQ(h.keyframeRequests, 1);
    EXPECT_TRUE(h.errors.empty());
}

// Program sound whose delay shifts for good (or whose first packet was held
// up) is re-anchored and plays again; it is not left silent.
TEST(MediaReceiver, ProgramSoundResynchronisesAfterALastingShift) {
    struct Case {
        const char* name;
        double before, after;  // network delay before and after packet 100
        bool video;
    };
    const Case cases[] = {
        {"delay grows by 0.1 s, no picture", 0.0, 0.1, false},
        {"delay grows by 0.1 s, picture still shown", 0.0, 0.1, true},
        {"delay shrinks by 0.4 s", 0.4, 0.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.configure(80, 0);
        const double t = h.now();
        constexpr int packets = 1100;
        const Bytes frame = jpeg(16, 16);
        std::vector<double> arrival(packets);
        double previous = t;
        for (int k = 0; k < packets; ++k) {
            const double sent = 0.01 * k;
            // A stream arrives in order: a shorter delay cannot overtake.
            arrival[k] = std::max(previous, t + sent + (k < 100 ? c.before : c.after));
            previous = arrival[k];
            h.advanceTo(arrival[k]);
            h.send(PacketKind::program, sent, pcm(480, float(k) / 10000));
            if (c.video && k % 4 == 0) h.send(PacketKind::video, sent, frame);
        }
        h.advance(1);

        // From two seconds on every buffer plays, 80 ms after it arrived.
        std::vector<bool> played(packets);
        for (const auto& s : h.player->scheduled(Node::program)) {
            // Each buffer carries its packet number as its sample level, k / 10000, so the
            // recording tells which packets got through. The highest, 1099, gives 0.1099, well
            // within the accepted sample range; rounding removes the float error.
            const int k = int(std::lround(s.samples[0] * 10000));
            played[k] = true;
            if (k >= 200) { EXPECT_NEAR(s.hostTime, arrival[k] + 0.08, 1e-6) << "packet " << k; }
        }
        int playedLate = 0;
        for (int k = 200; k < packets; ++k) playedLate += played[k];
        EXPECT_EQ(playedLate, packets - 200);
        EXPECT_FALSE(h.player->flushes().empty());
        if (c.video) {
            int recent = 0;
            for (const auto& image : h.shown()) recent += image.at >= t + 3;
            // One picture goes with every fourth packet, 25 a second, over the 11 s of the run.
            // About eight seconds of them fall after t + 3, some 200 pictures, so the bound leaves
            // room for a few losses but not for a lasting gap.
            EXPECT_GE(recent, 190);
        }
        EXPECT_TRUE(h.errors.empty());
    }
}

TEST(MediaReceiver, AShortStallDoesNotRestartTheClock) {
    Harness h;
    h.configure(80, 0);
    const double t = h.now();
    for (int k = 0; k < 300; ++k) {
        // Packets 100 to 129 are held up and arrive together, 0.305 s after packet 100 was due.
        const double arrival = k >= 100 && k < 130 ? t + 1.305 : t + 0.01 * k;
        // For packet 130 the arrival, t + 1.30, lies before the current reading of t + 1.305.
        // advanceTo() never turns the clock back, so that packet is sent at the current reading.
        h.advanceTo(arrival);
        h.send(PacketKind::program, 0.01 * k, pcm(480, float(k) / 10000));
    }
    EXPECT_TRUE(h.player->flushes().empty());
    for (const auto& s : h.player->scheduled(Node::program)) {
        const int k = int(std::lround(s.samples[0] * 10000));
        EXPECT_NEAR(s.hostTime, t + 0.01 * k + 0.08, 1e-6) << "packet " << k;
    }
    // At t + 1.305, packet 122 was due at 1.22 + 0.08 = 1.30 s and is late, while packet 123 is
    // due at 1.31 s and still plays. Packets 100 to 122 make 23 losses, too brief a run of them to
    // restart the clock.
    EXPECT_EQ(h.player->scheduled(Node::program).size(), 300u - 23u);  // 100 to 122 came too late
}

// Voice ignores time stamps: a buffer starts 30 ms after it arrives or right behind the buffer
// before it, whichever is later. Of eight buffers handed over at once, five are taken, reaching
// from t + 0.03 to t + 0.13, and the rest is cut so that talk does not lag behind.
TEST(MediaReceiver, VoicePlaysBehindAShortLeadAndABacklogIsCut) {
    Harness h;
    const double t = h.now();
    for (int i = 0; i < 8; ++i) h.post(PacketKind::voice, 0, pcm(960));  // 20 ms each
    h.drain();
    auto voice = h.player->scheduled(Node::voice);
    ASSERT_EQ(voice.size(), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(voice[i].hostTime, t + 0.03 + 0.02 * i, tight);
    h.advance(0.05);
    h.send(PacketKind::voice, 0, pcm(960));
    voice = h.player->scheduled(Node::voice);
    ASSERT_EQ(voice.size(), 6u);
    // The schedule still reaches to t + 0.13, so the new buffer joins on there. Its own lead alone
    // would put it at t + 0.05 + 0.03 = t + 0.08, on top of sound already planned.
    EXPECT_NEAR(voice[5].hostTime, t + 0.13, tight);
    EXPECT_TRUE(h.player->scheduled(Node::program).empty());
}

TEST(MediaReceiver, ProgramBacklogBeyondItsWindowIsDropped) {
    Harness h;
    h.configure(80, 0);
    // Buffers of 0.1 s sent at once: after four, what is scheduled reaches
    // 0.48 s ahead, beyond 0.08 + 0.35 s, and the rest is dropped.
    for (int i = 0; i < 6; ++i) h.send(PacketKind::program, 0.1 * i, pcm(4800));
    // After three buffers the schedule reaches 0.38 s ahead, inside the window of 0.43 s, so the
    // fourth is still taken.
    EXPECT_EQ(h.player->scheduled(Node::program).size(), 4u);
}

TEST(MediaReceiver, UnplayableSoundIsDroppedWithAStatusAndPlayoutGoesOn) {
    Bytes loud = pcm(480);
    const float tooLoud = 9.0f, notANumber = std::numeric_limits<float>::quiet_NaN();
    // Byte 8 is the third sample, and the NaN below goes into the second. The first sample stays
    // good in both, so a check that looked at the start of the buffer alone would miss them.
    std::memcpy(&loud[8], &tooLoud, 4);
    Bytes broken = pcm(480);
    std::memcpy(&broken[4], &notANumber, 4);
    struct Case {
        const char* name;
        PacketKind kind;
        Bytes payload;
        double pts;
    };
    const Case cases[] = {
        {"7 bytes", PacketKind::program, Bytes(7, 0), 0.005},
        {"empty", PacketKind::voice, Bytes{}, 0},
        {"8,193 frames", PacketKind::program, pcm(8193), 0.005},
        {"a sample of 9", PacketKind::voice, loud, 0},
        {"a sample that is no number", PacketKind::program, broken, 0.005},
        {"a time stamp that is no number", PacketKind::program, pcm(480), nan},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.configure(80, 0);
        // Good, bad, good: the two good buffers must both be scheduled around the bad one, and the
        // trouble shows up as a status and not as an error.
        h.send(c.kind, 0, pcm(480));
        h.send(c.kind, c.pts, c.payload);
        h.send(c.kind, 0.01, pcm(480));
        EXPECT_TRUE(h.errors.empty());
        EXPECT_EQ(h.statuses, std::vector<std::string>{MediaReceiver::badSoundText});
        EXPECT_EQ(h.player->scheduled(c.kind == PacketKind::voice ? Node::voice : Node::program).size(), 2u);
    }
}

// Three bytes are not a whole frame. Six bad packets within 0.9 s give one status; the seventh, at
// 1.1 s, gives the second.
TEST(MediaReceiver, UnplayableSoundIsReportedAtMostOnceASecond) {
    Harness h;
    for (int i = 0; i < 5; ++i) h.send(PacketKind::voice, 0, Bytes(3, 0));
    h.advance(0.9);
    h.send(PacketKind::voice, 0, Bytes(3, 0));
    EXPECT_EQ(h.statuses.size(), 1u);
    h.advance(0.2);
    h.send(PacketKind::voice, 0, Bytes(3, 0));
    EXPECT_EQ(h.statuses.size(), 2u);
    EXPECT_TRUE(h.errors.empty());
}

TEST(MediaReceiver, InvalidVideoIsReportedAndPlayoutGoesOn) {
    H264Stream stream;
    const Bytes good = stream.next(true);
    const H264VideoPacket parsed = H264VideoPacket::parse(good);
    // Real picture data under a header that claims a width of 1921, so that the size in the header
    // is what gets the packet refused.
    const auto tooWide = H264VideoPacket::make(parsed.sample, parsed.sps, parsed.pps, true, 1921, 48);
    ASSERT_TRUE(tooWide);
    struct Case {
        const char* name;
        Bytes payload;
    };
    const Case cases[] = {
        {"only the magic", Bytes{'U', 'L', 'V', '1'}},
        {"H.264 1,921 wide", *tooWide},
        {"JPEG 1,921 wide", jpeg(1921, 1)},
        {"PNG", Bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'}},
        {"no image", Bytes{'h', 'e', 'l', 'l', 'o'}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.configure(80, 0);
        h.send(PacketKind::video, 0, c.payload);
        h.send(PacketKind::video, 0.04, jpeg(30));
        h.advance(1);
        // One error for each bad packet, with the same text whatever was wrong with it. The JPEG
        // sent after it still shows, so a bad first packet must not spoil the play-out.
        EXPECT_EQ(h.errors, std::vector<std::string>{"Error al reproducir: paquete recibido no válido."});
        ASSERT_EQ(h.shown().size(), 1u);
        EXPECT_EQ(h.shown()[0].width, 30);
    }
}

TEST(MediaReceiver, AFrameThatFailsToDecodeIsReported) {
    Harness h;
    h.configure(80, 0);
    const Bytes whole = jpeg(64, 48);
    // The cut takes the end of the file, so the packet is accepted on arrival and the failure
    // comes only when the picture is decoded. That is why the message differs from the one for an
    // invalid packet.
    const Bytes truncated(whole.begin(), whole.begin() + long(whole.size() * 2 / 3));
    h.send(PacketKind::video, 0, truncated);  // its header passes
    h.send(PacketKind::video, 0.04, jpeg(30));
    h.advance(1);
    EXPECT_EQ(h.errors, std::vector<std::string>{"No se pudo decodificar una imagen recibida."});
    ASSERT_EQ(h.shown().size(), 1u);
    EXPECT_EQ(h.shown()[0].width, 30);
}

TEST(MediaReceiver, SoundOutputThatCannotStartIsAnError) {
    {
        Harness h;
        h.player->failStart = "No se pudo abrir la salida de sonido: sin servidor.";
        h.send(PacketKind::program, 0, pcm(480));
        h.send(PacketKind::video, 0, jpeg(30));
        h.advance(1);
        EXPECT_EQ(h.errors,
                  std::vector<std::string>{"Error al reproducir: No se pudo abrir la salida de sonido: sin servidor."});
        // The picture plays although the sound output failed.
        EXPECT_EQ(h.shown().size(), 1u);
    }
    {
        Harness h(false);
        h.send(PacketKind::voice, 0, pcm(480));
        EXPECT_EQ(h.errors, std::vector<std::string>{"Error al reproducir: No hay salida de sonido."});
    }
}

TEST(MediaReceiver, ALostSoundOutputIsReportedAndOpenedAgain) {
    Harness h;
    h.send(PacketKind::voice, 0, pcm(480));
    ASSERT_EQ(h.player->starts(), 1);
    h.player->endByItself("Se perdió la salida de sonido.");
    // The loss is handled on the receiver's queue, so the status can be read only after a drain.
    // The output is not reopened at that point but by the next sound packet.
    h.drain();
    EXPECT_EQ(h.statuses, std::vector<std::string>{"Se perdió la salida de sonido."});
    EXPECT_TRUE(h.errors.empty());
    h.send(PacketKind::voice, 0, pcm(480));
    EXPECT_EQ(h.playersMade, 2);
    EXPECT_EQ(h.player->starts(), 2);
    EXPECT_EQ(h.player->scheduled(Node::voice).size(), 2u);
}

TEST(MediaReceiver, VolumesReachTheOutputWithoutRestartingTheClock) {
    Harness h;
    // No output is open yet, so these volumes have to be kept until the first sound packet opens
    // one.
    h.configure(80, 0, 0.3f, 0.6f);
    const double t = h.now();
    h.send(PacketKind::program, 0, pcm(480));
    EXPECT_EQ(h.player->volume(Node::program), 0.3f);
    EXPECT_EQ(h.player->volume(Node::voice), 0.6f);
    h.advance(0.05);
    h.configure(80, 0, 0.5f, 0.2f);
    EXPECT_EQ(h.player->volume(Node::program), 0.5f);
    EXPECT_EQ(h.player->volume(Node::voice), 0.2f);
    h.send(PacketKind::program, 0.05, pcm(480));
    const auto sound = h.player->scheduled(Node::program);
    ASSERT_EQ(sound.size(), 2u);
    // Jitter and offset are unchanged, so the anchor stays: 0.05 + 0.08 s after t, and nothing
    // already planned is flushed.
    EXPECT_NEAR(sound[1].hostTime, t + 0.05 + 0.08, tight);
    EXPECT_TRUE(h.player->flushes().empty());
}

TEST(MediaReceiver, StatisticsCountAcceptedPacketsAtMostTwiceASecond) {
    Harness h;
    h.configure(80, 0);
    const double t = h.now();
    h.send(PacketKind::video, 0, jpeg(20));  // the first accepted packet reports at once
    h.send(PacketKind::program, 0, pcm(480));
    h.send(PacketKind::voice, 0, pcm(480));
    h.advance(0.5);
    h.send(PacketKind::voice, 0, pcm(480));  // exactly 0.5 s later: not yet
    h.advance(0.01);
    h.send(PacketKind::voice, 0, pcm(480));
    // A full second passes, so a report would be allowed again. That none comes with the next
    // packet is due to the packet being dropped, not to the limit on reports.
    h.advance(1);
    h.send(PacketKind::program, 0.0, pcm(480));  // dropped as late: counts nothing, reports nothing
    ASSERT_EQ(h.stats.size(), 2u);
    h.send(PacketKind::heartbeat, 0, {});      // not played, but reports
    ASSERT_EQ(h.stats.size(), 3u);
    EXPECT_EQ(std::tie(h.stats[0].video, h.stats[0].program, h.stats[0].voice),
              std::make_tuple(std::uint64_t(1), std::uint64_t(0), std::uint64_t(0)));
    EXPECT_NEAR(h.stats[0].at, t, tight);
    EXPECT_EQ(std::tie(h.stats[1].video, h.stats[1].program, h.stats[1].voice),
              std::make_tuple(std::uint64_t(1), std::uint64_t(1), std::uint64_t(3)));
    EXPECT_NEAR(h.stats[1].at, t + 0.51, tight);
    EXPECT_EQ(std::tie(h.stats[2].video, h.stats[2].program, h.stats[2].voice),
              std::make_tuple(std::uint64_t(1), std::uint64_t(1), std::uint64_t(3)));
}

TEST(MediaReceiver, BeyondFortyPacketsInFlightTheRestIsDroppedSilently) {
    Harness h;
    // At this delay the video queue takes 45 frames, so forty-one cannot fill it and the limit on
    // packets in flight is the one that acts.
    h.configure(1000, 0);
    const Bytes frame = jpeg(16, 16);
    auto gate = h.block();
    for (int i = 0; i < 41; ++i) h.post(PacketKind::video, 0.01 * i, frame);
    gate.set_value();
    h.drain();
    // Enough for another report to be allowed, yet short of the 1 s delay. The total of 40
    // therefore counts frames as accepted before any of them has been shown.
    h.advance(0.6);
    h.send(PacketKind::heartbeat, 0, {});
    h.advance(2);
    EXPECT_EQ(h.shown().size(), 40u);
    EXPECT_EQ(h.stats.back().video, 40u);
    EXPECT_TRUE(h.errors.empty());
    EXPECT_EQ(h.keyframeRequests, 0);  // JPEG frames stand alone
}

TEST(MediaReceiver, ResetTimingStartsTheClockOverAndWaitsForAKeyframe) {
    Harness h;
    H264Stream stream;
    h.configure(80, 0);
    h.send(PacketKind::video, 0.0, stream.next(true));
    h.advance(0.1);
    h.send(PacketKind::video, 0.04, stream.next());
    h.send(PacketKind::video, 0.08, stream.next());
    h.send(PacketKind::voice, 0, pcm(960));
    h.send(PacketKind::voice, 0, pcm(960));
    // Both P-frames are still waiting at this moment, due at 0.12 and 0.16 s with the clock at 0.1
    // s. They go with the old clock and do not appear among the images at the end.
    h.receiver->resetTiming();
    h.drain();
    // Voice keeps its schedule: the next buffer follows the two before.
    h.send(PacketKind::voice, 0, pcm(960));
    const auto voice = h.player->scheduled(Node::voice);
    ASSERT_EQ(voice.size(), 3u);
    EXPECT_NEAR(voice[2].hostTime, h.start + 0.1 + 0.03 + 0.04, tight);
    EXPECT_EQ(h.player->flushes(), std::vector<Node>{Node::program});

    // A new anchor; this P-frame cannot be shown, and a keyframe is asked for.
    const double anchor = h.now();
    h.send(PacketKind::video, 7.0, stream.next());
    h.advance(0.1);
    EXPECT_EQ(h.keyframeRequests, 1);
    h.send(PacketKind::video, 7.04, stream.next(true));
    h.advance(1);
    const auto images = h.shown();
    ASSERT_EQ(images.size(), 2u);  // the first keyframe and the last
    // Stamp 7.0 is tied to the anchor although its P-frame is not shown, so the keyframe stamped
    // 7.04 follows 0.04 s later on that clock.
    EXPECT_NEAR(images[1].at, anchor + 0.04 + 0.08, tight);
    EXPECT_EQ(h.keyframeRequests, 1);
    EXPECT_TRUE(h.errors.empty());
}

TEST(MediaReceiver, StopLeavesNothingRunning) {
    Harness h;
    h.configure(80, 0);
    h.send(PacketKind::voice, 0, pcm(480));
    h.send(PacketKind::video, 0, jpeg(20));
    h.send(PacketKind::video, 0.04, jpeg(22));
    // The two pictures wait in the scheduler; the voice buffer is not among them, as it has
    // already gone to the player.
    ASSERT_EQ(h.scheduler->pending(), 2u);
    ASSERT_TRUE(h.player->running());
    const auto statsBefore = h.stats.size();

    h.receiver->stop();
    h.drain();
    EXPECT_EQ(h.scheduler->pending(), 0u);
    EXPECT_FALSE(h.player->running());
    EXPECT_EQ(h.player->stops(), 1);

    // Packets and settings that come after stop() must have no effect: nothing is planned, the
    // output is not opened again and no statistics are reported. The harness calls stop() once
    // more on its way out, so a second call has to be harmless too.
    h.send(PacketKind::video, 0.08, jpeg(24));
    h.send(PacketKind::program, 0.08, pcm(480));
    h.send(PacketKind::voice, 0, pcm(480));
    h.receiver->configure(100, 0, 0.5f, 0.5f);
    h.receiver->resetTiming();
    h.drain();
    h.advance(2);
    EXPECT_TRUE(h.shown().empty());
    EXPECT_EQ(h.scheduler->pending(), 0u);
    EXPECT_EQ(h.player->starts(), 1);
    EXPECT_EQ(h.stats.size(), statsBefore);
    EXPECT_TRUE(h.errors.empty());
}

// `shown` is declared before the receiver and so outlives it, which the callback needs as it holds
// a reference. Setting a promise twice throws, hence the once_flag; it sits in a shared_ptr
// because a std::function must be copyable and a once_flag is not.
TEST(MediaReceiver, RealTimersShowFramesAndStopCancelsThem) {
    std::promise<int> shown;
    auto scheduler = TimerPlayoutScheduler::create();
    MediaReceiverEnvironment environment;
    environment.scheduler = scheduler;
    auto receiver = MediaReceiver::create(environment);
    receiver->onImage = [&shown, once = std::make_shared<std::once_flag>()](const VideoFrame& frame) {
        std::call_once(*once, [&] { shown.set_value(frame.width); });
    };
    receiver->configure(20, 0, 1, 1);
    receiver->receive(Packet(PacketKind::video, recordingHostTime(), SharedBytes(jpeg(20))));
    auto image = shown.get_future();
    // Real time passes here, so the wait has a limit: a picture that never comes fails the test
    // instead of hanging it.
    ASSERT_EQ(image.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(image.get(), 20);

    // Two seconds of delay leave ample time to see the frame still pending before its timer fires.
    // The reset makes that frame the new anchor, so it is planned the full delay ahead.
    receiver->configure(2000, 0, 1, 1);
    receiver->resetTiming();
    receiver->receive(Packet(PacketKind::video, recordingHostTime(), SharedBytes(jpeg(22))));
    receiver->drain();
    EXPECT_EQ(scheduler->pending(), 1u);
    receiver->stop();
    receiver->drain();
    EXPECT_EQ(scheduler->pending(), 0u);
}

}  // namespace
}  // namespace tessam
