// The microphone source: its 10 ms voice packets, and the real PulseAudio
// microphone on a sound server of the test's own.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "media/devices/platform_error.h"
#include "media/microphone_source.h"
#include "media/pcm_normalizer.h"
#include "platform/pulse/pulse_microphone_capturer.h"
#include "support/private_pulse_server.h"
#include "support/service_gate.h"
#include "support/sound_probe.h"

namespace tessam {
namespace {

using namespace std::chrono_literals;

// Gathers the packets a source sends from its own queue so the test thread can read them under a
// lock. The callback keeps this object and the source by reference, so the collector must stay in
// place, and both must live, for as long as packets can come. The tests stop the source before the
// collector goes out of scope.
class VoiceCollector {
public:
    explicit VoiceCollector(MicrophoneSource& source) {
        source.onPacket = [this, &source](const Packet& packet) {
            std::lock_guard lock(mutex_);
            // Sticky: one packet delivered off the source's queue leaves this false for good.
            onQueue_ = onQueue_ && source.queue().isCurrent();
            packets_.push_back(packet);
            changed_.notify_all();
        };
    }
    // Returns on a timeout too, with whatever has come by then, so the caller has to check the
    // size before indexing.
    std::vector<Packet> waitFor(std::size_t count, std::chrono::seconds timeout = 10s) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, timeout, [&] { return packets_.size() >= count; });
        return packets_;
    }
    std::vector<Packet> packets() {
        std::lock_guard lock(mutex_);
        return packets_;
    }
    bool onQueue() {
        std::lock_guard lock(mutex_);
        return onQueue_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Packet> packets_;
    // Starts out true, so the answer of onQueue() means something only once packets have arrived.
    bool onQueue_ = true;
};

// The samples are interleaved stereo: the left sample of frame f is at index 2 * f.
AudioBuffer bufferOf(std::size_t frames, double hostTime) {
    AudioBuffer buffer;
    buffer.hostTime = hostTime;
    buffer.samples = test::tone(440, 0.25, frames);
    return buffer;
}

// There is no capturer here. Buffers go straight into handleBuffer, which calls onPacket before it
// returns, so a plain vector without a lock is enough.
TEST(MicrophoneSource, CutsEachBufferIntoTenMillisecondPackets) {
    auto source = MicrophoneSource::create(nullptr);
    std::vector<Packet> packets;
    source->onPacket = [&](const Packet& packet) { packets.push_back(packet); };

    struct Case {
        std::size_t frames;
        std::vector<std::size_t> sizes;
    };
    // A frame is 8 bytes, two 32-bit floats, so 480 frames make a full packet of 3,840 bytes.
    // 1,024 frames give two full packets and 64 frames over, which are 512 bytes.
    const Case cases[] = {
        {480, {3840}},
        {1024, {3840, 3840, 512}},
        {8192, std::vector<std::size_t>(17, 3840)},
        {1, {8}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frames);
        packets.clear();
        const auto buffer = bufferOf(c.frames, 700.0);
        source->handleBuffer(buffer);
        std::vector<std::size_t> sizes;
        std::vector<float> left;
        for (std::size_t i = 0; i < packets.size(); ++i) {
            EXPECT_EQ(packets[i].kind, PacketKind::voice);
            EXPECT_DOUBLE_EQ(packets[i].pts, 700.0 + 0.01 * double(i));
            sizes.push_back(packets[i].payload.size());
            auto decoded = PCMNormalizer::decode(packets[i].payload.view());
            ASSERT_TRUE(decoded);
            for (std::size_t f = 0; f < decoded->frames; ++f) left.push_back(decoded->sample(0, f));
        }
        auto expected = c.sizes;
        // 17 packets hold 8,160 of the 8,192 frames; the last 32 frames make a short packet of 256
        // bytes.
        if (c.frames == 8192) expected.push_back(8192 * 8 - 17 * 3840);
        EXPECT_EQ(sizes, expected);
        // The chunks put together are the buffer.
        ASSERT_EQ(left.size(), c.frames);
        for (std::size_t f = 0; f < c.frames; ++f) ASSERT_FLOAT_EQ(left[f], buffer.samples[2 * f]);
    }

    // What cannot become a payload is dropped without a word.
    packets.clear();
    // No frames, one frame over the limit of 8,192, and three samples, which are a frame and a
    // half.
    source->handleBuffer(bufferOf(0, 700.0));
    source->handleBuffer(bufferOf(8193, 700.0));
    AudioBuffer half;
    half.hostTime = 700.0;
    half.samples.assign(3, 0.1f);
    source->handleBuffer(half);
    EXPECT_TRUE(packets.empty());

    source->stop();  // before any start
}

class RealMicrophone : public ::testing::Test {
protected:
    void SetUp() override {
        TESSAM_REQUIRE_SERVICE("TESSAM_TEST_PULSE");
        // Built here, after the gate, and not as a plain member. GoogleTest makes a new fixture
        // for each test, so no test sees modules that another one loaded.
        pulse_ = std::make_unique<test::PrivatePulseServer>();
    }
    std::unique_ptr<test::PrivatePulseServer> pulse_;
};

TEST_F(RealMicrophone, WithoutAMicrophoneStartFailsAndNothingRuns) {
    // The only input is the monitor of the test sink: the echo of an output.
    auto source = MicrophoneSource::create(PulseMicrophoneCapturer::create({}, pulse_->server()));
    VoiceCollector voice(*source);
    EXPECT_EQ(source->availability(), MicrophoneAvailability::noMicrophone);
    EXPECT_THROW(source->start(), PlatformError);
    // Time for about ten packets, had capture begun in spite of the exception.
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(voice.packets().empty());
    // Stopping after a failed start has to work as well.
    source->stop();
}

TEST_F(RealMicrophone, TenMillisecondPacketsOnTheHostClock) {
    ASSERT_EQ(pulse_->pactl({"load-module", "module-sine-source", "source_name=tonemic", "rate=48000",
                             "frequency=440"}),
              0);
    auto source = MicrophoneSource::create(PulseMicrophoneCapturer::create("tonemic", pulse_->server()));
    VoiceCollector voice(*source);
    EXPECT_EQ(source->availability(), MicrophoneAvailability::available);
    // Read before start, as the lower bound for the first packet's time further down.
    const double started = recordingHostTime();
    source->start();
    // A second and a half of voice; the last second of it is measured.
    auto packets = voice.waitFor(150);
    source->stop();
    ASSERT_GE(packets.size(), 150u);
    EXPECT_TRUE(voice.onQueue());

    std::vector<float> left;
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        const auto& packet = packets[i];
        ASSERT_EQ(packet.kind, PacketKind::voice);
        // A bound and not an equality, because a packet may be shorter than 10 ms.
        ASSERT_LE(packet.payload.size(), MicrophoneSource::packetBytes);
        auto decoded = PCMNormalizer::decode(packet.payload.view());
        ASSERT_TRUE(decoded);
        for (std::size_t f = 0; f < decoded->frames; ++f) left.push_back(decoded->sample(0, f));
        if (i > 0) {
            // Each packet starts where the one before it ended.
            const auto& before = packets[i - 1];
            // The step follows from the size of the earlier packet: 3,840 bytes at 384,000 bytes a
            // second last 0.01 s, and a shorter packet moves the time on by less.
            EXPECT_NEAR(packet.pts, before.pts + double(before.payload.size()) / MicrophoneSource::bytesPerSecond,
                        0.002);
        }
        // The first 50 packets, about half a second, are left out so that the start of capture
        // does not bend the rate.
        if (i >= 50) bytes += packet.payload.size();
    }
    // The difference of two start times misses the length of the last packet, hence the added
    // 0.01. With 150 full packets, 100 are counted: 384,000 bytes over 0.99 + 0.01 s.
    EXPECT_NEAR(double(bytes) / (packets.back().pts - packets[50].pts + 0.01), 384'000, 384'000 * 0.05);
    EXPECT_GT(packets.front().pts, started - 0.5);
    EXPECT_LT(packets.back().pts, recordingHostTime());
    const double tone = test::toneAmplitude(left, 440);
    EXPECT_GT(tone, 0.05);
    // Gaps or misread samples would spread energy to other frequencies, so 1,000 Hz must stay
    // below a twentieth of the 440 Hz level.
    EXPECT_LT(test::toneAmplitude(left, 1000), tone / 20);

    // Nothing follows stop.
    const std::size_t after = voice.packets().size();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(voice.packets().size(), after);
}

}  // namespace
}  // namespace tessam
