// The screen source on the real X11 capture and PulseAudio sound layers, each
// on a server of the test's own; the pacing and status rules also on a
// scripted stream of frames whose times the test chooses.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

#include "base/manual_clock.h"
#include "media/devices/platform_error.h"
#include "media/frame_scaler.h"
#include "media/h264_video_packet.h"
#include "media/live_video_decoder.h"
#include "media/pcm_normalizer.h"
#include "media/screen_source.h"
#include "platform/pulse/pulse_audio_player.h"
#include "platform/pulse/pulse_system_sound_capturer.h"
#include "platform/x11/x11_screen_service.h"
#include "support/child_process.h"
#include "support/pattern_screen.h"
#include "support/private_pulse_server.h"
#include "support/private_x_server.h"
#include "support/service_gate.h"
#include "support/sound_probe.h"

namespace tessam {
namespace {

using namespace std::chrono_literals;
using test::PatternScreen;

// What a source hands on, with the thread it arrived on checked.
class SourceOutput {
public:
    explicit SourceOutput(ScreenSource& source) : source_(source) {
        // The handlers capture this object, so it has to outlive every call the source still
        // makes: stop the source before destroying it. Tests create it before start(), so that the
        // first packet or status line is not missed.
        source.onPacket = [this](const Packet& packet) {
            // Pictures from the capture queue, sound from its own.
            EXPECT_TRUE((packet.kind == PacketKind::program ? source_.soundQueue() : source_.queue()).isCurrent());
            std::lock_guard lock(mutex_);
            packets_.push_back(packet);
            changed_.notify_all();
        };
        source.onCaptureStatus = [this](const std::string& line) {
            EXPECT_TRUE(source_.queue().isCurrent());
            std::lock_guard lock(mutex_);
            statuses_.push_back(line);
            changed_.notify_all();
        };
        source.onError = [this](const std::string& text) {
            std::lock_guard lock(mutex_);
            errors_.push_back(text);
            changed_.notify_all();
        };
    }

    // Waits up to `timeout` for `count` packets of `kind` after the first `from`.
    std::vector<Packet> waitFor(PacketKind kind, std::size_t count, std::size_t from = 0,
                                std::chrono::seconds timeout = 20s) {
        std::unique_lock lock(mutex_);
        // A timeout is not a failure here. The caller gets whatever has arrived, perhaps fewer
        // than `count` packets and perhaps more, and has to check the size itself.
        changed_.wait_for(lock, timeout, [&] { return of(kind, from).size() >= count; });
        return of(kind, from);
    }
    bool waitForStatus(const std::function<bool(const std::string&)>& match, std::chrono::seconds timeout = 10s) {
        std::unique_lock lock(mutex_);
        // Searches all lines since the beginning, so a line that arrived before the call satisfies
        // the wait at once.
        return changed_.wait_for(lock, timeout, [&] {
            return std::any_of(statuses_.begin(), statuses_.end(), match);
        });
    }
    std::size_t count(PacketKind kind) {
        std::lock_guard lock(mutex_);
        return of(kind, 0).size();
    }
    std::vector<std::string> statuses() {
        std::lock_guard lock(mutex_);
        return statuses_;
    }
    std::vector<std::string> errors() {
        std::lock_guard lock(mutex_);
        return errors_;
    }

private:
    // Takes no lock: callers already hold mutex_, and locking it a second time on the same thread
    // would deadlock.
    std::vector<Packet> of(PacketKind kind, std::size_t from) const {
        std::vector<Packet> result;
        std::size_t seen = 0;
        for (const auto& packet : packets_) {
            if (packet.kind != kind) continue;
            // `from` counts packets of this kind alone. With `from` = 1 and the arrivals video,
            // program, video, asking for video skips the first and returns the third.
            if (seen++ >= from) result.push_back(packet);
        }
        return result;
    }

    ScreenSource& source_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Packet> packets_;
    std::vector<std::string> statuses_;
    std::vector<std::string> errors_;
};

// Draws step after step of the pattern until stopped.
class Animation {
public:
    Animation(PatternScreen& screen, std::chrono::milliseconds step) {
        thread_ = std::thread([this, &screen, step] {
            while (!stop_) {
                // The counter goes up before drawing, so the first step drawn is 1. The screen is
                // held by reference and has to outlive this object.
                screen.show(++shown_);
                std::this_thread::sleep_for(step);
            }
        });
    }
    ~Animation() {
        // The flag has to be set before the join, or the loop would never end. The wait lasts at
        // most one drawing and one sleep; destroying a thread that was not joined would terminate
        // the program.
        stop_ = true;
        thread_.join();
    }
    int shown() const { return shown_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<int> shown_{0};
    std::thread thread_;
};

TEST(ScreenSourceSize, PresetWidthDisplayAspectAndEvenHeight) {
    struct Case {
        CaptureQuality quality;
        double width, height;
        ScreenSource::Size expected;
    };
    // The height follows the display's aspect and comes out even by going down: 1366 × 768 at 1280
    // wide gives 1280 · 768 / 1366 = 719.6, hence 718 and not 720. An odd width such as 1365 stays
    // odd, a height of 1 becomes 2, and a display without width gives 0 × 0.
    const Case cases[] = {
        {CaptureQuality::sharp, 1440, 900, {1440, 900}},
        {CaptureQuality::fluid, 1440, 900, {1280, 800}},
        {CaptureQuality::fluid, 1366, 768, {1280, 718}},
        {CaptureQuality::balanced, 1920, 1080, {1600, 900}},
        {CaptureQuality::turbo, 3840, 2160, {1920, 1080}},
        {CaptureQuality::sharp, 1365, 767, {1365, 766}},
        {CaptureQuality::sharp, 1000, 1, {1000, 2}},
        {CaptureQuality::sharp, 0, 1080, {0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(int(c.quality)) + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
        EXPECT_EQ(ScreenSource::captureSize(c.quality, c.width, c.height), c.expected);
    }
}

// ---- The scripted stream: frames at the times the test chooses ------------

class ScriptedCapturer final : public ScreenCapturer {
public:
    void start(uint32_t displayId, const ScreenCaptureSettings& settings, SerialQueue queue, FrameHandler onFrame,
               ErrorHandler onError) override {
        // Thrown before the queue and the handlers are stored, so deliver() and fail() may be used
        // only after a start() that succeeded.
        if (failStart) throw PlatformError("pantalla no disponible");
        this->displayId = displayId;
        this->settings = settings;
        queue_.emplace(queue);
        onFrame_ = std::move(onFrame);
        onError_ = std::move(onError);
    }
    // Recorded apart from `settings`, which keeps what start() was given; a test can tell the
    // initial choice from later changes.
    void update(const ScreenCaptureSettings& settings) override { updates.push_back(settings); }
    void stop() override { ++stops; }

    // A frame of `width` × `height` taken at `hostTime`, handed over on the queue.
    void deliver(double hostTime, ScreenFrameStatus status = ScreenFrameStatus::complete, int width = 64,
                 int height = 48) {
        // Four bytes a pixel with no padding between rows, so 64 × 48 takes 12,288 bytes. Every
        // frame has the same grey content; what the source does with it depends on the status and
        // the time, not on the pixels.
        pixels_.assign(std::size_t(width) * height * 4, 0x80);
        queue_->post([this, hostTime, status, width, height] {
            ScreenFrame frame{pixels_.data(), uint32_t(width), uint32_t(height), std::size_t(width) * 4, hostTime,
                              status};
            onFrame_(frame);
        });
        // The frame only points into pixels_, which the next deliver() refills. Waiting for the
        // queue keeps the two apart, and lets a test check the result on the line after the call.
        queue_->drain();
    }
    void fail(const std::string& text) {
        queue_->post([this, text] { onError_(text); });
        queue_->drain();
    }

    bool failStart = false;
    // Differs from the id 5 of ScriptedScreens::info, so a check for 5 proves that start() passed
    // the id on.
    uint32_t displayId = 99;
    ScreenCaptureSettings settings;
    std::vector<ScreenCaptureSettings> updates;
    int stops = 0;

private:
    std::optional<SerialQueue> queue_;
    FrameHandler onFrame_;
    ErrorHandler onError_;
    std::vector<uint8_t> pixels_;
};

class ScriptedScreens final : public ScreenService {
public:
    std::vector<DisplayInfo> displays() override { return {info}; }
    // Answers with the same display whatever id is asked for.
    std::optional<DisplayInfo> display(uint32_t) override { return info; }
    std::optional<PointerLocation> pointerLocation() override { return std::nullopt; }
    // The source gets the very object the test holds, which is how a test drives the frames and
    // reads back the settings.
    std::shared_ptr<ScreenCapturer> makeCapturer() override { return capturer; }
    DisplayInfo info{5, "test", 0, 0, 64, 48, true};
    std::shared_ptr<ScriptedCapturer> capturer = std::make_shared<ScriptedCapturer>();
};

// Sound buffers the platform never gives: the test hands over whatever it wants.
class ScriptedSound final : public AudioCapturer {
public:
    // The error handler is ignored: this sound never fails by itself.
    void start(SerialQueue queue, BufferHandler onBuffer, ErrorHandler) override {
        queue_.emplace(queue);
        onBuffer_ = std::move(onBuffer);
        ++starts;
    }
    void stop() override { ++stops; }
    void deliver(AudioBuffer buffer) {
        queue_->post([this, buffer] { onBuffer_(buffer); });
        // Once this returns, the source's sound handler has run. Work it passed on to the capture
        // queue may still be waiting, so tests that look at status lines drain source->queue() as
        // well.
        queue_->drain();
    }
    int starts = 0;
    int stops = 0;

private:
    std::optional<SerialQueue> queue_;
    BufferHandler onBuffer_;
};

class ScriptedScreenSource : public ::testing::Test {
protected:
    void SetUp() override {
        source = ScreenSource::create(screens, sound, clock);
        output = std::make_unique<SourceOutput>(*source);
    }
    // Runs also when an ASSERT left the test early. A test that has already stopped the source
    // loses nothing, as a second stop() has no effect.
    void TearDown() override { source->stop(); }

    std::string lastStatus() {
        auto all = output->statuses();
        return all.empty() ? "" : all.back();
    }

    std::shared_ptr<ScriptedScreens> screens = std::make_shared<ScriptedScreens>();
    std::shared_ptr<ScriptedSound> sound = std::make_shared<ScriptedSound>();
    // Two times run independently here. This clock decides when a status line is due, while pacing
    // and the settled picture go by the host times given to deliver(). A test may therefore move
    // one and leave the other.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(500);
    std::shared_ptr<ScreenSource> source;
    // Declared after `source` and so destroyed before it, which keeps its reference valid.
    // TearDown() has stopped the source by then, so no handler should reach a destroyed output.
    std::unique_ptr<SourceOutput> output;
};

TEST_F(ScriptedScreenSource, StartPassesDisplayCursorAndOwnWindowExclusion) {
    source->start(screens->info, CaptureQuality::fluid, false);
    EXPECT_TRUE(source->capturing());
    EXPECT_EQ(screens->capturer->displayId, 5u);
    EXPECT_FALSE(screens->capturer->settings.showsCursor);
    EXPECT_TRUE(screens->capturer->settings.excludesOwnWindows);
    // 25 frames a second: 1 / 25 = 0.04 s.
    EXPECT_NEAR(screens->capturer->settings.frameInterval, 0.04, 1e-9);
    EXPECT_EQ(sound->starts, 1);
    // A source that is already capturing refuses a second start() instead of restarting.
    EXPECT_THROW(source->start(screens->info, CaptureQuality::fluid, false), PlatformError);

    source->updateCursorInVideo(true);
    // The change reaches the running capturer as one update, without a stop and a new start.
    ASSERT_EQ(screens->capturer->updates.size(), 1u);
    EXPECT_TRUE(screens->capturer->updates.back().showsCursor);
    EXPECT_TRUE(source->cursorInVideo());
    source->updateQuality(CaptureQuality::sharp);
    EXPECT_EQ(source->currentQuality(), CaptureQuality::sharp);

    source->stop();
    EXPECT_FALSE(source->capturing());
    EXPECT_EQ(screens->capturer->stops, 1);
    EXPECT_EQ(sound->stops, 1);
    source->stop();  // nothing left to stop
    EXPECT_EQ(screens->capturer->stops, 1);
}

TEST_F(ScriptedScreenSource, ControlBeforeStartAndAFailedStart) {
    // Nothing runs yet: quality changes nothing, the cursor choice is kept.
    source->updateQuality(CaptureQuality::turbo);
    // Balanced is the quality of a source that has never started; the turbo asked for above is not
    // remembered for later.
    EXPECT_EQ(source->currentQuality(), CaptureQuality::balanced);
    source->updateCursorInVideo(false);
    EXPECT_FALSE(source->cursorInVideo());
    // The cursor choice is stored in the source, since there is no running capture to tell about
    // it.
    EXPECT_TRUE(screens->capturer->updates.empty());
    source->stop();

    screens->capturer->failStart = true;
    EXPECT_THROW(source->start(screens->info, CaptureQuality::sharp, true), PlatformError);
    EXPECT_FALSE(source->capturing());
    // A refused screen capture must not leave a sound capture running that nobody would stop, so
    // the sound must not have been started at this point.
    EXPECT_EQ(sound->starts, 0);
}

TEST_F(ScriptedScreenSource, PacingAndTheStatusTable) {
    source->start(screens->info, CaptureQuality::sharp, true);
    auto& capturer = *screens->capturer;

    // Only incomplete frames: the line names their state.
    capturer.deliver(10.0, ScreenFrameStatus::idle);
    EXPECT_EQ(lastStatus(), "La sesión X11 no entrega imágenes completas · estado 1.");
    EXPECT_EQ(output->count(PacketKind::video), 0u);

    // At most one line a second.
    clock->advance(0.5);
    capturer.deliver(10.5);
    // The frame itself went out, but the clock stands only 0.5 s after the first line, so no
    // second line is written.
    EXPECT_EQ(output->statuses().size(), 1u);
    EXPECT_EQ(output->count(PacketKind::video), 1u);

    // Frames closer than 0.95 / 25 s are dropped; the first one never is.
    capturer.deliver(10.52);
    capturer.deliver(10.537);
    EXPECT_EQ(output->count(PacketKind::video), 1u);
    // The limit is 0.95 / 25 = 0.038 s, counted from the last frame sent, at 10.5. 10.537 is 0.037
    // s later and is dropped, 10.539 is 0.039 s later and is sent. Counted from the dropped frame,
    // the distance would be 0.002 s and this one would be lost too.
    capturer.deliver(10.539);
    EXPECT_EQ(output->count(PacketKind::video), 2u);

    // The clock is now a full second past the first status line, so the next frame may write a new
    // one.
    clock->advance(0.5);
    capturer.deliver(10.6);
    const auto video = output->waitFor(PacketKind::video, 3);
    ASSERT_EQ(video.size(), 3u);
    std::size_t bytes = 0;
    for (const auto& packet : video) {
        EXPECT_FALSE(H264VideoPacket::isH264(packet.payload.view()));  // H.264 is off
        bytes += packet.payload.size();
    }
    EXPECT_DOUBLE_EQ(video[0].pts, 10.5);
    EXPECT_DOUBLE_EQ(video[2].pts, 10.6);
    EXPECT_EQ(lastStatus(), "Captura activa: 3 fotogramas · " + std::to_string(bytes / 1024) + " KB · JPEG compatible");
}

TEST_F(ScriptedScreenSource, H264WhenEnabledAndJpegForAFrameH264CannotTake) {
    source->setH264Enabled(true);
    source->start(screens->info, CaptureQuality::sharp, true);
    auto& capturer = *screens->capturer;
    capturer.deliver(20.0);
    auto video = output->waitFor(PacketKind::video, 1);
    ASSERT_EQ(video.size(), 1u);
    ASSERT_TRUE(H264VideoPacket::isKeyframe(video[0].payload.view()));
    const auto parsed = H264VideoPacket::parse(video[0].payload.view());
    EXPECT_EQ(parsed.width, 64);
    EXPECT_EQ(parsed.height, 48);
    // Compares the part after the last separator. The middle dot takes two bytes in UTF-8, so " ·
    // " is four bytes long, hence the + 4.
    EXPECT_EQ(lastStatus().substr(lastStatus().rfind(" · ") + 4), "compresión de vídeo");

    // One pixel wide: H.264 has no such size, JPEG sends it.
    clock->advance(1.0);
    capturer.deliver(20.1, ScreenFrameStatus::complete, 1, 48);
    video = output->waitFor(PacketKind::video, 2);
    ASSERT_EQ(video.size(), 2u);
    EXPECT_FALSE(H264VideoPacket::isH264(video[1].payload.view()));
    // The label names the format of the latest packet, while the frame count and the kilobytes
    // cover both formats. The bytes are added before dividing by 1024; rounding each packet by
    // itself could give a smaller total.
    EXPECT_EQ(lastStatus(), "Captura activa: 2 fotogramas · " +
                                std::to_string((video[0].payload.size() + video[1].payload.size()) / 1024) +
                                " KB · JPEG compatible");
}

TEST_F(ScriptedScreenSource, AnUnchangedPictureIsSentForAKeyframeRequestAndOnceAfterItSettles) {
    source->setH264Enabled(true);
    source->start(screens->info, CaptureQuality::sharp, true);
    auto& capturer = *screens->capturer;
    capturer.deliver(30.0);
    capturer.deliver(30.04);
    ASSERT_EQ(output->waitFor(PacketKind::video, 2).size(), 2u);

    // The screen stays as it is: nothing more until a second has passed…
    for (double t = 30.08; t < 31.0; t += 0.04) capturer.deliver(t, ScreenFrameStatus::idle);
    // The second is counted in frame times from the last changed frame, at 30.04. The idle frames
    // so far end at about 31.0, just too early; the one at 31.05 comes 1.01 s after the change.
    // The manual clock stands still throughout this test, so it cannot be what measures the
    // second.
    EXPECT_EQ(output->count(PacketKind::video), 2u);
    // …then the settled picture once, as a keyframe, and nothing after it.
    capturer.deliver(31.05, ScreenFrameStatus::idle);
    auto video = output->waitFor(PacketKind::video, 3);
    ASSERT_EQ(video.size(), 3u);
    EXPECT_TRUE(H264VideoPacket::isKeyframe(video[2].payload.view()));
    for (double t = 31.1; t < 33.0; t += 0.04) capturer.deliver(t, ScreenFrameStatus::idle);
    // Almost two more seconds of idle frames bring nothing, so the settled picture is not repeated
    // every second.
    EXPECT_EQ(output->count(PacketKind::video), 3u);

    // A keyframe request is answered with the next frame, changed or not.
    source->requestKeyframe();
    capturer.deliver(33.04, ScreenFrameStatus::idle);
    video = output->waitFor(PacketKind::video, 4);
    ASSERT_EQ(video.size(), 4u);
    EXPECT_TRUE(H264VideoPacket::isKeyframe(video[3].payload.view()));
    // One request is used up by one frame; the idle frame after it is held back again.
    capturer.deliver(33.08, ScreenFrameStatus::idle);
    EXPECT_EQ(output->count(PacketKind::video), 4u);

    // So is a new contrast.
    source->setTurboContrast(1.3);
    // The quality is sharp here, so a new contrast brings out a frame even when turbo is not the
    // chosen preset.
    capturer.deliver(33.12, ScreenFrameStatus::idle);
    EXPECT_EQ(output->count(PacketKind::video), 5u);
}

TEST_F(ScriptedScreenSource, UnconvertibleSoundIsDroppedWithAStatusLineAndTheCaptureGoesOn) {
    source->start(screens->info, CaptureQuality::sharp, true);
    AudioBuffer good;
    good.hostTime = 40.0;
    good.samples = test::tone(440, 0.5, 480);
    sound->deliver(good);
    auto program = output->waitFor(PacketKind::program, 1);
    ASSERT_EQ(program.size(), 1u);
    EXPECT_DOUBLE_EQ(program[0].pts, 40.0);
    // Eight bytes a frame: two channels of 4-byte floats.
    EXPECT_EQ(program[0].payload.size(), 480u * 8);
    const auto decoded = PCMNormalizer::decode(program[0].payload.view());
    ASSERT_TRUE(decoded);
    // The buffer interleaves its channels, so frame 100 of channel 0 is value 2 · 100 = 200.
    EXPECT_NEAR(decoded->sample(0, 100), good.samples[200], 1e-6);

    // Empty, and half a frame: neither can become a payload.
    for (std::size_t values : {std::size_t(0), std::size_t(961)}) {
        AudioBuffer odd;
        odd.hostTime = 40.01;
        // 961 values are 480 stereo frames and one value without its partner.
        odd.samples.assign(values, 0.1f);
        sound->deliver(odd);
    }
    source->queue().drain();  // the status line is worded on the capture queue
    // A buffer that cannot be converted costs only itself: it shows up as a status line and not
    // through onError, which is for a capture that has ended.
    EXPECT_TRUE(output->errors().empty());
    EXPECT_EQ(lastStatus(), "Formato de audio del sistema no compatible.");
    // Reported once, and the line is kept for a second.
    const auto statuses = output->statuses();
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "Formato de audio del sistema no compatible."), 1);
    // This frame would normally bring a line about the active capture. The manual clock has not
    // moved since the complaint, so the complaint has to stay visible.
    screens->capturer->deliver(40.02);
    EXPECT_EQ(lastStatus(), "Formato de audio del sistema no compatible.");

    good.hostTime = 40.03;
    sound->deliver(good);
    EXPECT_EQ(output->waitFor(PacketKind::program, 2).size(), 2u);
    EXPECT_TRUE(source->capturing());
    clock->advance(1.0);
    // No new picture is delivered after the clock moves, so this sound buffer alone has to bring
    // the status line up to date.
    sound->deliver(good);
    source->queue().drain();
    // rfind with position 0 tests the beginning of the line. The one frame counted is the picture
    // at 40.02; sound packets do not add to the number.
    EXPECT_EQ(lastStatus().rfind("Captura activa: 1 fotogramas", 0), 0u) << lastStatus();
}

TEST_F(ScriptedScreenSource, SmallSoundBuffersTravelInBlocksOfTenMilliseconds) {
    source->start(screens->info, CaptureQuality::sharp, true);
    // 2 ms at a time, one after the other: 480 frames a packet, stamped with the first.
    const auto tone = test::tone(440, 0.5, 96 * 12);
    // Each piece holds 96 frames, or 192 values. Five pieces fill a packet of 480 frames, so
    // twelve pieces, 1,152 frames in all, give two packets and leave 192 frames waiting.
    for (int i = 0; i < 12; ++i) {
        AudioBuffer piece;
        piece.hostTime = 60.0 + i * 0.002;
        piece.samples.assign(tone.begin() + i * 192, tone.begin() + (i + 1) * 192);
        sound->deliver(piece);
    }
    auto program = output->waitFor(PacketKind::program, 2);
    ASSERT_EQ(program.size(), 2u);
    // Exactly two: the waiting remainder must not go out before more sound arrives.
    EXPECT_EQ(program.size(), output->count(PacketKind::program));
    EXPECT_DOUBLE_EQ(program[0].pts, 60.0);
    EXPECT_EQ(program[0].payload.size(), 480u * 8);
    // The second packet begins with the sixth piece, at 60.0 + 5 · 0.002 s.
    EXPECT_NEAR(program[1].pts, 60.01, 1e-9);
    EXPECT_EQ(program[1].payload.size(), 480u * 8);
    const auto second = PCMNormalizer::decode(program[1].payload.view());
    ASSERT_TRUE(second);
    // Value 960 of the tone is the first one after the 480 stereo frames of packet one, so nothing
    // was lost or repeated where the blocks meet.
    EXPECT_FLOAT_EQ(second->sample(0, 0), tone[2 * 480]);

    // 96 frames are left over; 2 ms more join them, then a gap: the short
    // block goes on by itself, before the next sound.
    AudioBuffer piece;
    // Twelve pieces of 2 ms end at 60.024, so this one continues without a gap. The waiting block
    // grows to 192 + 96 = 288 frames, still short of 480.
    piece.hostTime = 60.024;
    piece.samples.assign(tone.begin(), tone.begin() + 192);
    sound->deliver(piece);
    EXPECT_EQ(output->count(PacketKind::program), 2u);
    // The sound so far ends at 60.026. A block has one stamp, so joining sound from 61.0 to it
    // would place that sound almost a second too early.
    piece.hostTime = 61.0;
    piece.samples = test::tone(440, 0.5, 480);
    sound->deliver(piece);
    program = output->waitFor(PacketKind::program, 4);
    ASSERT_EQ(program.size(), 4u);
    // The short block carries the time of its oldest piece, the eleventh: 60.0 + 10 · 0.002 s.
    EXPECT_NEAR(program[2].pts, 60.02, 1e-9);
    EXPECT_EQ(program[2].payload.size(), 288u * 8);
    EXPECT_DOUBLE_EQ(program[3].pts, 61.0);
    EXPECT_EQ(program[3].payload.size(), 480u * 8);
}

TEST_F(ScriptedScreenSource, ACaptureThatEndsByItselfIsReported) {
    source->start(screens->info, CaptureQuality::sharp, true);
    screens->capturer->fail("La pantalla compartida ya no está disponible.");
    // The text arrives unchanged and exactly once.
    EXPECT_EQ(output->errors(), std::vector<std::string>{"La pantalla compartida ya no está disponible."});
}

// ---- The real layers ---------------------------------------------------------

class RealScreenSource : public ::testing::Test {
protected:
    void SetUp() override {
        TESSAM_REQUIRE_SERVICE("TESSAM_TEST_DISPLAY");
        // The server comes first, because the pattern and the screen service both connect to it by
        // its display name.
        x_ = std::make_unique<test::PrivateXServer>();
        screen_ = std::make_unique<PatternScreen>(x_->displayName());
        screens_ = std::make_shared<X11ScreenService>(x_->displayName());
        display_ = *screens_->display(0);
    }

    // Decodes every payload in order; the pictures shown.
    static std::vector<VideoFrame> decodeAll(const std::vector<Packet>& packets) {
        // One decoder for the whole list, since an H.264 picture may build on earlier ones. The
        // packets have to be in order and, for H.264, begin with a keyframe.
        LiveVideoDecoder decoder;
        std::vector<VideoFrame> pictures;
        for (const auto& packet : packets) {
            // A payload that yields no picture is skipped, so the result can be shorter than the
            // input; callers compare the sizes.
            if (auto picture = decoder.decode(packet.payload.view())) {
                // The decoder reuses its pictures; keep a copy.
                VideoFrame copy = VideoFrame::allocate(picture->width, picture->height);
                for (int y = 0; y < picture->height; ++y) std::memcpy(copy.row(y), picture->row(y), picture->width * 4);
                pictures.push_back(copy);
            }
        }
        return pictures;
    }

    // Each picture shows a step of the pattern, in order, close to what was drawn.
    void expectPattern(const std::vector<VideoFrame>& pictures, double floor) {
        // A failed ASSERT leaves only this helper; the test that called it goes on.
        ASSERT_FALSE(pictures.empty());
        FrameScaler scaler;
        int previous = -1;
        for (const auto& picture : pictures) {
            // The step is read from the picture itself, so the check needs no agreement in time
            // between the drawing thread and the capture.
            const auto index = PatternScreen::readIndex(picture);
            ASSERT_TRUE(index);
            // The same step may appear twice when a frame is taken before the next drawing, but an
            // older step after a newer one means that pictures changed places.
            EXPECT_GE(*index, previous);
            previous = *index;
            // The reference is brought to the picture's size first, so that the comparison
            // measures the loss from compression and not a difference in size.
            const VideoFrame expected = scaler.scale(screen_->expected(*index), picture.width, picture.height);
            EXPECT_GE(PatternScreen::psnr(picture, expected), floor) << "step " << *index;
        }
    }

    // Declared first and therefore destroyed last: the pattern and the screen service are gone
    // before their server ends.
    std::unique_ptr<test::PrivateXServer> x_;
    std::unique_ptr<PatternScreen> screen_;
    std::shared_ptr<X11ScreenService> screens_;
    DisplayInfo display_;
};

TEST_F(RealScreenSource, SharesTheMovingScreenAsJpegThenH264AtEachPreset) {
    // Without a sound capturer the source shares the picture alone.
    auto source = ScreenSource::create(screens_, nullptr);
    SourceOutput output(*source);
    screen_->warpPointer(1919, 1079);
    // At most one new step every 50 ms, slower than the 40 ms between frames, so the screen keeps
    // changing without outrunning the capture.
    Animation animation(*screen_, 50ms);
    source->start(display_, CaptureQuality::fluid, false);

    auto jpeg = output.waitFor(PacketKind::video, 8);
    ASSERT_GE(jpeg.size(), 8u);
    for (std::size_t i = 0; i < jpeg.size(); ++i) {
        EXPECT_FALSE(H264VideoPacket::isH264(jpeg[i].payload.view()));
        if (i > 0) {
            // The same limit as in the scripted pacing test, 0.95 / 25 s, here on real capture
            // times.
            EXPECT_GE(jpeg[i].pts - jpeg[i - 1].pts, 0.038);
        }
    }
    auto pictures = decodeAll(jpeg);
    ASSERT_EQ(pictures.size(), jpeg.size());
    EXPECT_EQ(pictures[0].width, 1280);
    EXPECT_EQ(pictures[0].height, 720);
    expectPattern(pictures, 30);
    ASSERT_TRUE(output.waitForStatus([](const std::string& line) {
        return std::regex_match(line, std::regex("Captura activa: [0-9]+ fotogramas · [0-9]+ KB · JPEG compatible"));
    }));

    struct Step {
        CaptureQuality quality;
        int width, height;
    };
    // Switched on while the capture runs: the format changes without a new start().
    source->setH264Enabled(true);
    for (const Step step : {Step{CaptureQuality::fluid, 1280, 720}, Step{CaptureQuality::balanced, 1600, 900},
                            Step{CaptureQuality::sharp, 1920, 1080}, Step{CaptureQuality::turbo, 1920, 1080}}) {
        SCOPED_TRACE(std::string(rawValue(step.quality)));
        source->updateQuality(step.quality);
        const std::size_t before = output.count(PacketKind::video);
        auto video = output.waitFor(PacketKind::video, 10, before);
        ASSERT_GE(video.size(), 10u);
        // Frames of the previous preset may still be on their way; from the
        // first keyframe of this size on, everything is of this preset.
        auto first = std::find_if(video.begin(), video.end(), [&](const Packet& packet) {
            if (!H264VideoPacket::isKeyframe(packet.payload.view())) return false;
            auto parsed = H264VideoPacket::parse(packet.payload.view());
            return parsed.width == step.width && parsed.height == step.height;
        });
        // Without such a keyframe there is no point from which the new preset could be decoded.
        ASSERT_NE(first, video.end());
        std::vector<Packet> stream(first, video.end());
        for (const auto& packet : stream) ASSERT_TRUE(H264VideoPacket::isH264(packet.payload.view()));
        pictures = decodeAll(stream);
        // Allows for one packet that gives no picture.
        ASSERT_GE(pictures.size(), stream.size() - 1);
        EXPECT_EQ(pictures.front().width, step.width);
        if (step.quality == CaptureQuality::turbo) {
            // Grey: blue, green and red agree. The last picture: sharp's
            // pictures have the same size and may still be on their way.
            const std::uint8_t* p = pictures.back().row(100) + 4 * 100;
            // A small tolerance, because compression does not bring the three channels back
            // exactly equal.
            EXPECT_NEAR(p[0], p[2], 6);
            EXPECT_NEAR(p[1], p[2], 6);
        } else {
            expectPattern(pictures, 32);
        }
    }
    ASSERT_TRUE(output.waitForStatus([](const std::string& line) {
        return std::regex_match(line, std::regex("Captura activa: [0-9]+ fotogramas · [0-9]+ KB · compresión de vídeo"));
    }));

    source->stop();
    const std::size_t after = output.count(PacketKind::video);
    // Five frame intervals of 40 ms, while the animation still draws: a capture that had not
    // stopped would deliver in this time.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(output.count(PacketKind::video), after);
    EXPECT_TRUE(output.errors().empty());
}

TEST_F(RealScreenSource, PointerDrawnIntoThePictureOnlyInItsMode) {
    auto source = ScreenSource::create(screens_, nullptr);
    SourceOutput output(*source);
    screen_->warpPointer(1000, 200);
    source->start(display_, CaptureQuality::sharp, true);

    // The largest difference from the pattern around the pointer.
    auto aroundPointer = [&](const Packet& packet) {
        // A new decoder for each packet works because H.264 is off in this test and a JPEG needs
        // no earlier picture.
        LiveVideoDecoder decoder;
        auto picture = decoder.decode(packet.payload.view());
        EXPECT_TRUE(picture);
        // A lambda that returns a value cannot use ASSERT, which returns nothing; EXPECT records
        // the failure and this line avoids reading a missing picture.
        if (!picture) return 0.0;
        const VideoFrame expected = screen_->expected(0);
        double largest = 0;
        // A square of 20 × 20 pixels around the pointer at (1000, 200). Sharp keeps the 1920 ×
        // 1080 of the screen, so screen and picture coordinates agree. The fourth byte of a pixel
        // is left out.
        for (int y = 190; y < 210; ++y)
            for (int x = 990; x < 1010; ++x)
                for (int c = 0; c < 3; ++c) {
                    largest = std::max(largest, std::abs(double(picture->row(y)[4 * x + c]) -
                                                         double(expected.row(y)[4 * x + c])));
                }
        return largest;
    };
    // The first frame taken after the change has reached the capture queue.
    auto frameAfter = [&](auto change) {
        change();
        // The change has to be through the capture queue before the time is read; otherwise a
        // frame taken with the old setting could pass as a later one.
        source->queue().drain();
        const double changed = recordingHostTime();
        // Walks through the packets one by one: waitFor() skips the first `seen`, so next[0] is
        // the first one not yet looked at. Older frames are passed over, and the loop ends with a
        // failure once no further packet comes within the timeout.
        for (std::size_t seen = 0;; ++seen) {
            auto next = output.waitFor(PacketKind::video, 1, seen);
            if (next.empty()) {
                ADD_FAILURE() << "no frame";
                return Packet(PacketKind::video);
            }
            if (next[0].pts > changed) return next[0];
        }
    };
    auto first = output.waitFor(PacketKind::video, 1);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_GT(aroundPointer(first[0]), 120);

    // Taking the pointer out changes the picture, so a frame follows at once.
    EXPECT_LT(aroundPointer(frameAfter([&] { source->updateCursorInVideo(false); })), 40);
    EXPECT_GT(aroundPointer(frameAfter([&] { source->updateCursorInVideo(true); })), 120);
    source->stop();
}

TEST_F(RealScreenSource, OwnWindowsNeverReachThePicture) {
    // Covers x from 300 to 499 and y from 200 to 299. The samples below stay at least ten pixels
    // inside, away from the blur that JPEG leaves at edges.
    screen_->ownWindow(300, 200, 200, 100);
    auto source = ScreenSource::create(screens_, nullptr);
    SourceOutput output(*source);
    source->start(display_, CaptureQuality::sharp, false);
    auto first = output.waitFor(PacketKind::video, 1);
    source->stop();
    ASSERT_EQ(first.size(), 1u);
    LiveVideoDecoder decoder;
    auto picture = decoder.decode(first[0].payload.view());
    ASSERT_TRUE(picture);
    // Painted over: black where the window is, the pattern around it.
    for (int y = 210; y < 290; y += 7) {
        for (int x = 310; x < 490; x += 11) {
            const std::uint8_t* p = picture->row(y) + 4 * x;
            ASSERT_LT(p[0] + p[1] + p[2], 40) << x << "," << y;
        }
    }
    const VideoFrame reference = screen_->expected(0);
    // The window takes 200 × 100 of 1920 × 1080 pixels, about 1 %. Even at the largest possible
    // difference it would by itself leave about 20 dB, so falling below 15 means that the rest of
    // the picture is wrong too.
    EXPECT_GE(PatternScreen::psnr(*picture, reference), 15.0);
    const std::uint8_t* outside = picture->row(250) + 4 * 600;
    const std::uint8_t* expected = reference.row(250) + 4 * 600;
    EXPECT_NEAR(outside[2], expected[2], 12);
}

TEST_F(RealScreenSource, ProgramSoundOfOtherProgramsWithoutOurOwn) {
    TESSAM_REQUIRE_SERVICE("TESSAM_TEST_PULSE");
    test::PrivatePulseServer pulse;
    auto source = ScreenSource::create(screens_, PulseSystemSoundCapturer::create(pulse.server()));
    SourceOutput output(*source);
    source->start(display_, CaptureQuality::fluid, false);

    // Another program plays 660 Hz; this process plays 1,000 Hz.
    const std::string wav = pulse.directory() + "/tone.wav";
    test::writeToneWav(wav, 660, 20);
    test::ChildProcess player({"paplay", "--device=testsink", wav}, pulse.environment());
    auto own = PulseAudioPlayer::create("testsink", pulse.server());
    SerialQueue ownQueue("test.own");
    own->start(ownQueue, [](const std::string&) {});
    // Starts a little in the future, so that the first block is not already late when it is
    // scheduled.
    const double from = recordingHostTime() + 0.1;
    // Thirty blocks of 4,800 frames, 0.1 s each, make three seconds. The last argument moves on by
    // one block each time so that the tone continues across the joins.
    for (int i = 0; i < 30; ++i) own->schedule(AudioPlayer::Node::program, from + i * 0.1, test::tone(1000, 0.5, 4800, i * 4800));

    std::vector<float> left;
    std::vector<Packet> program;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // Two seconds of sound at 48,000 frames a second, or 30 s of waiting, whichever comes first.
    while (left.size() < 96'000 && std::chrono::steady_clock::now() < deadline) {
        // Asks for ten packets more than last time but gets all of them from the first, which is
        // why `left` is cleared and built again in each round.
        program = output.waitFor(PacketKind::program, program.size() + 10, 0, 5s);
        left.clear();
        for (const auto& packet : program) {
            ASSERT_EQ(packet.payload.size() % 8, 0u);
            ASSERT_LE(packet.payload.size(), 65'536u);
            auto decoded = PCMNormalizer::decode(packet.payload.view());
            ASSERT_TRUE(decoded);
            // Only the stretch where the tone already plays.
            for (std::size_t i = 0; i < decoded->frames; ++i) {
                // Collecting begins at the first value above 0.1. From then on every value counts,
                // also the small ones where the wave crosses zero; leaving those out would distort
                // the measured tone.
                if (!left.empty() || std::fabs(decoded->sample(0, i)) > 0.1f) left.push_back(decoded->sample(0, i));
            }
        }
    }
    own->stop();
    // One second is enough to measure, so a slow machine that missed the two seconds above can
    // still pass.
    ASSERT_GE(left.size(), 48'000u);
    EXPECT_GT(test::toneAmplitude(left, 660), 0.3);
    // Our own tone is played at 0.5, so the limit lets through no more than a twenty-fifth of it.
    EXPECT_LT(test::toneAmplitude(left, 1000), 0.02);
    for (std::size_t i = 1; i < program.size(); ++i) EXPECT_GT(program[i].pts, program[i - 1].pts);
    // The sound server hands over a few milliseconds at a time; packets carry
    // at least 10 ms, so a peer gets no more than about a hundred a second.
    std::size_t shortPackets = 0, bytes = 0;
    for (const auto& packet : program) {
        // 480 frames of 8 bytes are 3,840 bytes, or 10 ms; the comparison adds 1 for each smaller
        // packet.
        shortPackets += packet.payload.size() < 3'840;
        bytes += packet.payload.size();
    }
    // A gap in the sound sends a short block on early, so a few are expected, but no more than one
    // packet in ten.
    EXPECT_LE(shortPackets * 10, program.size()) << shortPackets << " of " << program.size();
    // 48,000 frames of 8 bytes are 384,000 bytes a second, so the inner division gives the seconds
    // of sound received. Full packets alone would make 100 a second; the rest is room for short
    // ones.
    EXPECT_LE(double(program.size()) / (double(bytes) / 384'000), 110.0);
    // Sound stamps are on the host clock, as the frames are.
    EXPECT_NEAR(program.back().pts, recordingHostTime(), 2.0);
    source->stop();
    EXPECT_TRUE(output.errors().empty());
}

}  // namespace
}  // namespace tessam
