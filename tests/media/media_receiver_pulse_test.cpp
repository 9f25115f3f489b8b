#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "media/media_receiver.h"
#include "platform/pulse/pulse_audio_player.h"
#include "support/private_pulse_server.h"
#include "support/service_gate.h"
#include "support/sound_probe.h"

namespace tessam {
namespace {

// 5 ms of a constant level as a canonical payload: its onset is sharp.
SharedBytes click(float level) {
    Bytes out(240 * 8);
    for (std::size_t i = 0; i < 240 * 2; ++i) std::memcpy(&out[4 * i], &level, 4);
    return SharedBytes(std::move(out));
}

// Sound scheduled through the receiver really plays on a PulseAudio sink, at
// the times the jitter, the offset and the voice lead plan, at its volume.
TEST(MediaReceiverOnPulseAudio, SoundPlaysAtItsPlannedTimes) {
    TESSAM_REQUIRE_SERVICE("TESSAM_TEST_PULSE");
    test::PrivatePulseServer server;
    test::MonitorRecorder recorder(server.server(), "testsink.monitor");
    ASSERT_TRUE(recorder.ready());

    MediaReceiverEnvironment environment;
    const std::string address = server.server();
    environment.makePlayer = [address] { return PulseAudioPlayer::create("testsink", address); };
    auto receiver = MediaReceiver::create(environment);
    std::mutex mutex;
    std::vector<std::string> errors;
    receiver->onError = [&](const std::string& text) {
        std::lock_guard guard(mutex);
        errors.push_back(text);
    };

    // Program sound 200 + 100 ms behind its time stamps, at half volume.
    receiver->configure(200, 100, 0.5f, 1.0f);
    const double before = recordingHostTime();
    receiver->receive(Packet(PacketKind::program, before, click(0.8f)));
    receiver->receive(Packet(PacketKind::program, before + 0.25, click(0.8f)));
    receiver->queue().drain();  // includes opening the output
    const double after = recordingHostTime();
    recorder.waitUntil(after + 0.7);

    // Voice plays 30 ms after it arrives.
    const double voiceSent = recordingHostTime();
    receiver->receive(Packet(PacketKind::voice, 0, click(0.8f)));
    receiver->queue().drain();
    const double voiceQueued = recordingHostTime();
    recorder.waitUntil(voiceQueued + 0.3);

    const auto onsets = recorder.onsets(0.2f);
    ASSERT_EQ(onsets.size(), 3u);
    // Generous against the host clock; the anchor lies between before and after.
    EXPECT_GT(onsets[0], before + 0.3 - 0.04);
    EXPECT_LT(onsets[0], after + 0.3 + 0.04);
    EXPECT_NEAR(onsets[1] - onsets[0], 0.25, 0.005);
    EXPECT_GT(onsets[2], voiceSent + 0.03 - 0.04);
    EXPECT_LT(onsets[2], voiceQueued + 0.03 + 0.04);

    const auto program = recorder.slice(onsets[0] + 0.001, 0.003);
    ASSERT_FALSE(program.empty());
    for (float v : program) EXPECT_NEAR(v, 0.4f, 0.02f);
    const auto voice = recorder.slice(onsets[2] + 0.001, 0.003);
    ASSERT_FALSE(voice.empty());
    for (float v : voice) EXPECT_NEAR(v, 0.8f, 0.02f);

    receiver->stop();
    receiver->queue().drain();
    std::lock_guard guard(mutex);
    EXPECT_TRUE(errors.empty());
}


// An output that had mixed seconds ahead before our stream joined it cannot
// play the first sound on time; what follows a steady stream of program
// sound still plays at its planned delay, not that lead late.
TEST(MediaReceiverOnPulseAudio, ProgramSoundKeepsItsDelayAfterAnOutputThatMixedAhead) {
    TESSAM_REQUIRE_SERVICE("TESSAM_TEST_PULSE");
    test::PrivatePulseServer server(false);
    test::MonitorRecorder recorder(server.server(), "testsink.monitor");
    ASSERT_TRUE(recorder.ready());
    MediaReceiverEnvironment environment;
    const std::string address = server.server();
    environment.makePlayer = [address] { return PulseAudioPlayer::create("testsink", address); };
    auto receiver = MediaReceiver::create(environment);
    receiver->configure(200, 100, 1.0f, 1.0f);

    // 10 ms packets stamped as they are sent, as a live capture makes them:
    // a faint level, with a click after the output's lead (at most 2 s).
    const double start = recordingHostTime();
    const std::vector<int> loud{250, 300};
    for (int i = 0; i < 320; ++i) {
        const double stamp = start + i * 0.01;
        std::this_thread::sleep_until(std::chrono::steady_clock::now() +
                                      std::chrono::duration<double>(stamp - recordingHostTime()));
        const bool isLoud = std::find(loud.begin(), loud.end(), i) != loud.end();
        Bytes samples(480 * 8);
        const float level = isLoud ? 0.8f : 0.01f;
        for (std::size_t k = 0; k < 480 * 2; ++k) std::memcpy(&samples[4 * k], &level, 4);
        receiver->receive(Packet(PacketKind::program, stamp, SharedBytes(std::move(samples))));
    }
    receiver->queue().drain();
    recorder.waitUntil(start + loud.back() * 0.01 + 0.5);
    receiver->stop();
    receiver->queue().drain();

    const auto onsets = recorder.onsets(0.4f);
    ASSERT_EQ(onsets.size(), loud.size());
    // The anchor is the first packet's arrival: its stamp plus the planned 300 ms.
    // A busy machine may hand over that first packet some ms late, which moves
    // the anchor; the output's lead would put the sound seconds late.
    for (std::size_t i = 0; i < loud.size(); ++i) EXPECT_NEAR(onsets[i], start + loud[i] * 0.01 + 0.3, 0.04) << i;
    EXPECT_NEAR(onsets[1] - onsets[0], (loud[1] - loud[0]) * 0.01, 0.005);
}

}  // namespace
}  // namespace tessam
