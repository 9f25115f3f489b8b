#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/serial_queue.h"
#include "platform/pulse/pulse_audio_player.h"
#include "support/private_pulse_server.h"
#include "support/service_gate.h"
#include "support/sound_probe.h"

namespace tessam {
namespace {

using namespace std::chrono_literals;

// 5 ms of a constant level: its onset is one sample sharp.
std::vector<float> click(float level = 0.8f) { return std::vector<float>(240 * 2, level); }

class PulsePlayer : public ::testing::Test {
protected:
    void SetUp() override {
        TESSAM_REQUIRE_SERVICE("TESSAM_TEST_PULSE");
        server_ = std::make_unique<test::PrivatePulseServer>(settled_);
        recorder_ = std::make_unique<test::MonitorRecorder>(server_->server(), "testsink.monitor");
        ASSERT_TRUE(recorder_->ready());
        player_ = PulseAudioPlayer::create("testsink", server_->server());
        player_->start(queue_, [this](const std::string& text) {
            std::lock_guard lock(mutex_);
            errors_.push_back(text);
        });
    }
    void TearDown() override {
        if (player_) player_->stop();
    }

    // False: the sink is left as it starts, mixing far ahead.
    bool settled_ = true;
    std::unique_ptr<test::PrivatePulseServer> server_;
    std::unique_ptr<test::MonitorRecorder> recorder_;
    SerialQueue queue_{"tessam.playout"};
    std::shared_ptr<PulseAudioPlayer> player_;
    std::mutex mutex_;
    std::vector<std::string> errors_;
};

TEST_F(PulsePlayer, BuffersStartAtTheirPlannedHostTimes) {
    const double t = recordingHostTime() + 0.3;
    player_->schedule(AudioPlayer::Node::program, t, click());
    player_->schedule(AudioPlayer::Node::voice, t + 0.2, click());
    recorder_->waitUntil(t + 0.4);
    const auto onsets = recorder_->onsets(0.4f);
    ASSERT_EQ(onsets.size(), 2u);
    // Coarse against the host clock (two latency estimates meet here), fine
    // between the two.
    EXPECT_NEAR(onsets[0], t, 0.02);
    EXPECT_NEAR(onsets[1] - onsets[0], 0.2, 0.003);
}

// A sink that nothing quick played on mixes up to two seconds ahead, and
// keeps that lead for a while after our stream joins it: our first frames
// play that much later than they reach the server.
class PulsePlayerOnASinkMixedAhead : public PulsePlayer {
protected:
    void SetUp() override {
        settled_ = false;
        PulsePlayer::SetUp();
    }

    // The sink's latency as the server reports it, in seconds.
    double sinkLatency() const {
        const auto text = server_->pactlOutput({"list", "sinks"});
        const auto at = text.find("Latency: ");
        return at == std::string::npos ? 0 : std::atof(text.c_str() + at + 9) / 1e6;
    }
};

TEST_F(PulsePlayerOnASinkMixedAhead, BuffersPlannedPastTheLeadStartAtTheirTimes) {
    ASSERT_GT(sinkLatency(), 0.5) << "the sink does not mix ahead: nothing to show";
    const double t = recordingHostTime() + 2.5;
    player_->schedule(AudioPlayer::Node::program, t, click());
    player_->schedule(AudioPlayer::Node::voice, t + 0.2, click());
    recorder_->waitUntil(t + 0.4);
    const auto onsets = recorder_->onsets(0.4f);
    ASSERT_EQ(onsets.size(), 2u);
    EXPECT_NEAR(onsets[0], t, 0.01);
    EXPECT_NEAR(onsets[1], t + 0.2, 0.01);
}

TEST_F(PulsePlayer, VolumeScalesAndFlushDropsWhatIsNotYetPlayed) {
    player_->setVolume(AudioPlayer::Node::program, 0.25f);
    const double t = recordingHostTime() + 0.2;
    player_->schedule(AudioPlayer::Node::program, t, click(0.8f));
    player_->schedule(AudioPlayer::Node::voice, t + 0.3, click(0.8f));
    player_->flush(AudioPlayer::Node::voice);
    recorder_->waitUntil(t + 0.5);
    const auto onsets = recorder_->onsets(0.1f);
    ASSERT_EQ(onsets.size(), 1u);
    EXPECT_NEAR(onsets[0], t, 0.02);
    const auto level = recorder_->slice(onsets[0] + 0.001, 0.003);
    ASSERT_FALSE(level.empty());
    for (float v : level) EXPECT_NEAR(v, 0.2f, 0.01f);
}

TEST_F(PulsePlayer, ABufferWhoseTimeHasPassedPlaysWholeAtOnce) {
    const double now = recordingHostTime();
    player_->schedule(AudioPlayer::Node::voice, now - 1.0, click());
    recorder_->waitUntil(now + 0.3);
    const auto onsets = recorder_->onsets(0.4f);
    ASSERT_EQ(onsets.size(), 1u);
    EXPECT_GT(onsets[0], now - 0.005);
    EXPECT_LT(onsets[0], now + 0.1);
    int loud = 0;
    for (float v : recorder_->slice(onsets[0], 0.02)) loud += v > 0.4f;
    EXPECT_NEAR(loud, 240, 2);
}

TEST_F(PulsePlayer, ConsecutiveBuffersJoinWithoutAGap) {
    // Ten 10 ms pieces of one tone, scheduled back to back as a receiver
    // would: the result is one unbroken tone.
    const double t = recordingHostTime() + 0.2;
    for (int i = 0; i < 10; ++i) {
        player_->schedule(AudioPlayer::Node::program, t + i * 0.01, test::tone(1000, 0.5, 480, i * 480.0));
    }
    recorder_->waitUntil(t + 0.3);
    const auto onsets = recorder_->onsets(0.3f, 0.005);
    ASSERT_EQ(onsets.size(), 1u);
    const auto heard = recorder_->slice(onsets[0], 0.09);
    EXPECT_GT(test::toneAmplitude(heard, 1000), 0.45);
}

TEST_F(PulsePlayer, LosingTheServerIsReportedOnTheQueue) {
    server_->kill();
    const auto end = std::chrono::steady_clock::now() + 5s;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (!errors_.empty()) break;
        }
        ASSERT_LT(std::chrono::steady_clock::now(), end) << "no error reported";
        std::this_thread::sleep_for(10ms);
    }
    std::lock_guard lock(mutex_);
    EXPECT_EQ(errors_.front(), "Se perdió la salida de sonido.");
    player_->schedule(AudioPlayer::Node::voice, recordingHostTime(), click());  // ignored, no crash
}

}  // namespace
}  // namespace tessam
