// The playback buffer and the audio/video offset, set on the controller, move
// the planned play times of the real media receiver: a clock and timers the
// test moves by hand, and a sound output that writes down what it is given.
#include <gtest/gtest.h>

#include "base/manual_clock.h"
#include "desktop/media_receiver_playout.h"
#include "media/live_video_encoder.h"
#include "media/manual_playout_scheduler.h"
#include "media/recording_audio_player.h"
#include "support/controller_rig.h"
#include "wire/invitation.h"

namespace tessam {
namespace {

Packet jpegFrame(double pts) {
    auto picture = VideoFrame::allocate(64, 48);
    for (int y = 0; y < 48; ++y) std::memset(picture.row(y), 0x60, 64 * 4);
    LiveVideoEncoder encoder;
    auto payload = encoder.encode(picture, CaptureQuality::sharp, 1.0);
    EXPECT_TRUE(payload);
    return Packet(PacketKind::video, pts, SharedBytes(std::move(*payload)));
}

Packet programBuffer(double pts) { return Packet(PacketKind::program, pts, SharedBytes(Bytes(480 * 8, 0))); }

class ControllerPlayout : public ::testing::Test {
protected:
    void SetUp() override {
        rig.realReceivers = [this]() -> std::shared_ptr<MediaReceiverPort> {
            MediaReceiverEnvironment environment;
            environment.clock = clock;
            // One scheduler per receiver, as in the application: a stopping
            // receiver cancels only its own work.
            scheduler = std::make_shared<test::ManualPlayoutScheduler>(clock);
            environment.scheduler = scheduler;
            environment.makePlayer = [this]() -> std::shared_ptr<AudioPlayer> { return player; };
            auto receiver = MediaReceiver::create(std::move(environment));
            scheduler->settle = [weak = std::weak_ptr<MediaReceiver>(receiver)] {
                if (auto self = weak.lock()) self->drain();
            };
            auto playout = MediaReceiverPlayout::create(receiver);
            receivers.push_back(playout->receiver());
            return playout;
        };
        rig.start();
        connect();
    }

    // A call by link that the host approves.
    void connect() {
        auto& t = *rig.tessam;
        t.setTarget(QString::fromStdString(Invitation("10.0.0.9", 4000, Bytes(32, 0x5A)).text()));
        t.call();
        rig.pump();
        link = rig.link();
        link->onSecureReady();
        link->onApproved();
        rig.pump();
        ASSERT_TRUE(t.connected());
    }

    // The link hands over a packet; it reaches the receiver through the main thread.
    void deliver(const Packet& packet) {
        link->onPacket(packet);
        rig.pump();
        receivers.back()->drain();
    }
    // Buffer and offset as the window sets them, applied once they settle.
    void setTiming(double jitter, double offset) {
        rig.tessam->setJitter(jitter);
        rig.tessam->setOffset(offset);
        rig.tessam->scheduleTiming();
        rig.advance(0.15);
        receivers.back()->drain();
    }
    // Moves the play-out clock until the guest shows a picture; how far it moved.
    double untilShown(double limit) {
        const double start = clock->hostTime();
        while (!rig.tessam->hasImage() && clock->hostTime() - start < limit) {
            scheduler->advance(0.01);
            rig.pump();
        }
        return rig.tessam->hasImage() ? clock->hostTime() - start : -1;
    }

    ControllerRig rig;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(2000);
    std::shared_ptr<test::ManualPlayoutScheduler> scheduler;
    std::shared_ptr<test::RecordingAudioPlayer> player = std::make_shared<test::RecordingAudioPlayer>();
    std::vector<std::shared_ptr<MediaReceiver>> receivers;
    std::shared_ptr<FakeLanLink> link;
};

TEST_F(ControllerPlayout, BufferAndOffsetMoveThePlannedTimes) {
    struct Case {
        double jitter, offset;
        double video, program;  // seconds after arrival
    };
    const Case cases[] = {
        {80, 0, 0.08, 0.08},
        {300, 200, 0.30, 0.50},   // positive: the sound waits
        {300, -200, 0.50, 0.30},  // negative: the picture waits
        {50, 0, 0.08, 0.08},      // the controller keeps at least 80 ms
        {2500, -2500, 4.0, 2.0},  // and at most 2 s each
    };
    double pts = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.jitter) + " / " + std::to_string(c.offset));
        setTiming(c.jitter, c.offset);
        // Picture and sound of one moment, arriving together on a fresh clock.
        const double arrival = clock->hostTime();
        const std::size_t before = player->scheduled(AudioPlayer::Node::program).size();
        deliver(jpegFrame(pts));
        deliver(programBuffer(pts));
        auto scheduled = player->scheduled(AudioPlayer::Node::program);
        ASSERT_EQ(scheduled.size(), before + 1);
        EXPECT_NEAR(scheduled.back().hostTime - arrival, c.program, 1e-6);
        EXPECT_NEAR(untilShown(5.0), c.video, 0.011);

        // The next session starts with the same settings and a picture of its own.
        rig.tessam->disconnect(QString::fromUtf8(Tessam::stoppedReason));
        rig.pump();
        EXPECT_FALSE(rig.tessam->hasImage());
        connect();
        pts += 100;
    }
}

TEST_F(ControllerPlayout, SoundAndPictureOfOneMomentKeepTheirOffset) {
    setTiming(80, 200);
    const double arrival = clock->hostTime();
    deliver(jpegFrame(50.0));
    deliver(programBuffer(50.0));
    auto scheduled = player->scheduled(AudioPlayer::Node::program);
    ASSERT_EQ(scheduled.size(), 1u);
    EXPECT_NEAR(scheduled[0].hostTime - arrival, 0.28, 1e-6);
    for (int step = 0; step < 20 && !rig.tessam->hasImage(); ++step) {
        scheduler->advance(0.01);
        rig.pump();
    }
    ASSERT_TRUE(rig.tessam->hasImage());
    // The sound of the moment plays 0.2 s after its picture shows.
    EXPECT_NEAR(scheduled[0].hostTime - clock->hostTime(), 0.2, 0.011);

    // A volume change reaches the output without starting the clock over.
    rig.tessam->setProgramVolume(0.4);
    rig.tessam->updatePlayback();
    receivers.back()->drain();
    EXPECT_EQ(player->volume(AudioPlayer::Node::program), 0.4f);
    EXPECT_TRUE(player->flushes().empty());
    deliver(programBuffer(50.01));
    scheduled = player->scheduled(AudioPlayer::Node::program);
    ASSERT_EQ(scheduled.size(), 2u);
    EXPECT_NEAR(scheduled[1].hostTime - scheduled[0].hostTime, 0.01, 1e-6);

    // Resynchronising starts it over: program sound is dropped and re-anchored.
    rig.tessam->applyTiming();
    receivers.back()->drain();
    EXPECT_EQ(player->flushes(), std::vector<AudioPlayer::Node>{AudioPlayer::Node::program});
}

}  // namespace
}  // namespace tessam
