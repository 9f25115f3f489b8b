/*
 * Runs the sound capturers and the player against private PulseAudio servers and checks what is
 * recorded, when it is stamped and how failures are reported. BufferCollector gathers buffers,
 * arrival times and errors from a capturer's queue, and the tests read them from their own thread.
 * Known tones and clicks are played by our own player or by a child process; the tests then look
 * for those frequencies or onsets in the recording. Expected moments and buffer stamps are both on
 * the clock of recordingHostTime(), so they can be compared directly. A capturer is usually
 * stopped before its results are judged, so that the collection no longer grows.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <pulse/def.h>
#include <pulse/error.h>

#include "base/clock.h"
#include "base/serial_queue.h"
#include "media/devices/platform_error.h"
#include "platform/pulse/pulse_audio_player.h"
#include "platform/pulse/pulse_failure.h"
#include "platform/pulse/pulse_microphone_capturer.h"
#include "platform/pulse/pulse_system_sound_capturer.h"
#include "support/child_process.h"
#include "support/private_pulse_server.h"
#include "support/service_gate.h"
#include "support/sound_probe.h"

namespace tessam {
namespace {

using namespace std::chrono_literals;

// Collects what an AudioCapturer delivers, checking where it arrives.
class BufferCollector {
public:
    explicit BufferCollector(AudioCapturer& capturer) : capturer_(capturer) {}

    void start() {
        // Both handlers take the mutex because they run apart from the test thread, which reads
        // the same vectors through the methods below.
        capturer_.start(
            queue_,
            [this](const AudioBuffer& buffer) {
                std::lock_guard lock(mutex_);
                EXPECT_TRUE(queue_.isCurrent());
                buffers_.push_back(buffer);
                // Pushed under the same lock as the buffer, so entry i of arrivals_ belongs to
                // entry i of buffers_.
                arrivals_.push_back(recordingHostTime());
                changed_.notify_all();
            },
            [this](const std::string& text) {
                std::lock_guard lock(mutex_);
                errors_.push_back(text);
                changed_.notify_all();
            });
    }

    // Waits until the buffers cover `seconds` of sound (or 8 s pass).
    std::vector<AudioBuffer> waitForSound(double seconds) {
        std::unique_lock lock(mutex_);
        // The result of the wait is ignored: after a timeout the caller gets whatever has arrived,
        // possibly nothing, and has to check the amount itself. The total is summed anew at each
        // wake-up, so it stays right after clear().
        changed_.wait_for(lock, 8s, [&] {
            double total = 0;
            for (const auto& b : buffers_) total += b.duration();
            return total >= seconds;
        });
        return buffers_;
    }

    std::optional<std::string> waitForError() {
        std::unique_lock lock(mutex_);
        // Gives the first error even if more followed, or an empty optional after 5 s without one.
        changed_.wait_for(lock, 5s, [&] { return !errors_.empty(); });
        return errors_.empty() ? std::nullopt : std::optional<std::string>(errors_.front());
    }

    std::vector<AudioBuffer> buffers() {
        std::lock_guard lock(mutex_);
        return buffers_;
    }
    size_t count() {
        std::lock_guard lock(mutex_);
        return buffers_.size();
    }
    // This is a separate snapshot from buffers(). If capture goes on between the two calls the
    // lengths differ, so loops over both must stop at the shorter one.
    std::vector<double> arrivals() {
        std::lock_guard lock(mutex_);
        return arrivals_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        // Both vectors are emptied together to keep their indexes paired. Errors are kept, since
        // they are not tied to a buffer.
        buffers_.clear();
        arrivals_.clear();
    }

private:
    AudioCapturer& capturer_;
    SerialQueue queue_{"tessam.capture"};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<AudioBuffer> buffers_;
    std::vector<double> arrivals_;
    std::vector<std::string> errors_;
};

std::vector<float> leftChannel(const std::vector<AudioBuffer>& buffers) {
    std::vector<float> left;
    for (const auto& b : buffers) {
        // Samples are interleaved stereo, so the left sample of frame i sits at 2 * i; frame 3 is
        // at index 6.
        for (size_t i = 0; i < b.frames(); ++i) left.push_back(b.samples[2 * i]);
    }
    return left;
}

// Buffers follow each other in time, hold 1 to 8,192 frames and arrive soon
// after the moment they stamp. System sound is stamped when the output will
// play it, which may be a little after it reaches us (`ahead`).
void expectWellFormed(const std::vector<AudioBuffer>& buffers, const std::vector<double>& arrivals, double ahead = 0) {
    for (size_t i = 0; i < buffers.size(); ++i) {
        EXPECT_GE(buffers[i].frames(), 1u);
        EXPECT_LE(buffers[i].frames(), AudioBuffer::maxFrames);
        EXPECT_EQ(buffers[i].samples.size() % 2, 0u);
        // The buffers may be an older snapshot than the arrivals, or the reverse, so the times are
        // compared only where both exist.
        if (i < arrivals.size()) {
            // With `ahead` 0.1, a buffer stamped 10.00 may arrive from 9.90 up to, but not
            // including, 10.50.
            EXPECT_GE(arrivals[i], buffers[i].hostTime - ahead) << i;
            EXPECT_LT(arrivals[i] - buffers[i].hostTime, 0.5) << i;
        }
        if (i > 0) {
            // Overlap is forbidden beyond a microsecond of rounding, but a gap passes; a test that
            // must rule out gaps has to measure the span itself.
            EXPECT_GE(buffers[i].hostTime, buffers[i - 1].hostTime + buffers[i - 1].duration() - 1e-6) << i;
        }
    }
}

// Our own playback of a 1,187 Hz tone for as long as the test runs.
class OwnTone {
public:
    // Starts in the constructor and stops in the destructor, so the tone lasts as long as the
    // object is in scope.
    explicit OwnTone(const std::string& server) : player_(PulseAudioPlayer::create("testsink", server)) {
        player_->start(queue_, {});
        // A lead of 50 ms, so that the first buffer is handed over before its start time has
        // passed.
        const double start = recordingHostTime() + 0.05;
        for (int i = 0; i < 100; ++i) {  // 10 s in 100 ms buffers
            // 4800 frames are 0.1 s at 48 kHz, the same step as the start times, so the buffers
            // join end to end. Buffer 3 starts at start + 0.3 and passes 14400 as its last
            // argument, the number of frames before it.
            player_->schedule(AudioPlayer::Node::voice, start + i * 0.1, test::tone(1187, 0.4, 4800, i * 4800.0));
        }
    }
    ~OwnTone() { player_->stop(); }

private:
    SerialQueue queue_{"tessam.playout"};
    std::shared_ptr<PulseAudioPlayer> player_;
};

class PulseSound : public ::testing::Test {
protected:
    void SetUp() override {
        TESSAM_REQUIRE_SERVICE("TESSAM_TEST_PULSE");
        server_ = std::make_unique<test::PrivatePulseServer>();
    }

    // paplay of a 660 Hz tone: another program, as far as we can tell.
    std::unique_ptr<test::ChildProcess> otherProgram() {
        // The file lives in the private server's own directory, and the child gets that server's
        // environment, so paplay plays there and not on the desktop's sound server.
        const std::string wav = server_->directory() + "/other-program.wav";
        test::writeToneWav(wav, 660, 6);
        auto process = std::make_unique<test::ChildProcess>(
            std::vector<std::string>{"paplay", "--device=testsink", wav}, server_->environment());
        return process;
    }

    // Some tests replace this with a server built with `false`. That has to happen before a
    // player, capturer or child is created, since they take the address from server() or
    // environment(). The new server is built while the old one still exists; the assignment then
    // destroys the old one.
    std::unique_ptr<test::PrivatePulseServer> server_;
};

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the clock, so it runs at least once even with a limit of
    // zero. Its own running time counts too, so a slow condition can overrun the limit.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// The parameter says whether the other program starts before the capturer (true) or after it
// (false), since a capturer has to pick up both kinds.
class PulseSystemSound : public PulseSound, public ::testing::WithParamInterface<bool> {};

TEST_P(PulseSystemSound, RecordsOtherProgramsButNeverOurOwnPlayback) {
    const bool otherStartsFirst = GetParam();
    OwnTone own(server_->server());
    // Records everything the sink plays, our own tone included. Without this control, a missing
    // 1187 Hz in the capture could simply mean that our player was silent.
    test::MonitorRecorder control(server_->server(), "testsink.monitor");
    ASSERT_TRUE(control.ready());

    auto capturer = PulseSystemSoundCapturer::create(server_->server());
    BufferCollector collector(*capturer);
    std::unique_ptr<test::ChildProcess> other;
    if (otherStartsFirst) {
        other = otherProgram();
        ASSERT_TRUE(waitFor([&] { return server_->pactl({"list", "short", "sink-inputs"}) == 0; }));
    }
    collector.start();
    if (!otherStartsFirst) other = otherProgram();

    // Exactly one program is recorded: paplay, not our player.
    ASSERT_TRUE(waitFor([&] { return capturer->recordedPrograms() == 1; })) << capturer->recordedPrograms();
    // Drops what came in before the other program was counted, so the amplitudes below are
    // measured on sound recorded while it was.
    collector.clear();
    const auto buffers = collector.waitForSound(1.0);
    // Taken before stop(), so the control recording can be cut from a stretch when both tones were
    // still being captured.
    const double until = recordingHostTime();
    capturer->stop();
    // Stopping also resets the count, so it tells what is being recorded now, not what was
    // recorded so far.
    EXPECT_EQ(capturer->recordedPrograms(), 0u);

    const auto left = leftChannel(buffers);
    // The wait may have ended by timeout, so at least 43200 frames are demanded before amplitudes
    // are measured.
    ASSERT_GE(left.size(), size_t(48000 * 0.9));
    EXPECT_GT(test::toneAmplitude(left, 660), 0.3);
    // Our tone is played at 0.4, so a limit of 0.01 allows less than a fortieth of it to leak into
    // the recording.
    EXPECT_LT(test::toneAmplitude(left, 1187), 0.01);
    expectWellFormed(buffers, collector.arrivals(), 0.1);

    // Meanwhile the sink really played both tones.
    const auto heard = control.slice(until - 0.5, 0.4);
    // The slice begins half a second before `until` and asks for 0.4 s, which leaves 0.1 s of
    // margin before the capturer was stopped. At least 14400 frames must be there for the two
    // tones to be measured.
    ASSERT_GE(heard.size(), size_t(48000 * 0.3));
    EXPECT_GT(test::toneAmplitude(heard, 660), 0.3);
    EXPECT_GT(test::toneAmplitude(heard, 1187), 0.3);
}

INSTANTIATE_TEST_SUITE_P(OtherProgram, PulseSystemSound, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? std::string("playingBeforeStart") : std::string("startingAfterStart"); });

TEST_F(PulseSound, SoundOfAProgramAlreadyPlayingIsNeverStampedBeforeItCameOut) {
    // paplay keeps seconds queued, so the sink mixes far ahead until our
    // recording asks for short fragments; the server's timing from before its
    // first sound still describes that.
    server_ = std::make_unique<test::PrivatePulseServer>(false);
    auto other = otherProgram();
    // Non-empty output means that the server lists a playing stream, so the program has really
    // connected.
    ASSERT_TRUE(waitFor([&] { return !server_->pactlOutput({"list", "short", "sink-inputs"}).empty(); }));
    // Gives the program time to queue sound, so that the capturer joins a stream already under
    // way.
    std::this_thread::sleep_for(300ms);

    auto capturer = PulseSystemSoundCapturer::create(server_->server());
    BufferCollector collector(*capturer);
    collector.start();
    const auto buffers = collector.waitForSound(0.3);
    capturer->stop();
    const auto arrivals = collector.arrivals();
    ASSERT_FALSE(buffers.empty());
    expectWellFormed(buffers, arrivals, 0.1);
    // A buffer's first frame came out of the program at most its own length
    // before the buffer reached us, plus the way through the server and the
    // queue; the first buffers as much as the later ones.
    for (size_t i = 0; i < std::min(buffers.size(), arrivals.size()); ++i) {
        // Much tighter than the half second allowed by expectWellFormed: a buffer of 10 ms may
        // arrive at most 60 ms after its stamp. A stamp set too early shows up here, also in the
        // very first buffer.
        EXPECT_LE(arrivals[i] - buffers[i].hostTime, buffers[i].duration() + 0.05) << i;
    }
}

// Host times where the left channel first rises above `threshold` after at
// least 50 ms below it.
std::vector<double> clickOnsets(const std::vector<AudioBuffer>& buffers, float threshold) {
    std::vector<double> onsets;
    // Far enough in the past that the first loud sample always counts as an onset.
    double lastLoud = -1e300;
    for (const auto& b : buffers) {
        for (size_t i = 0; i < b.frames(); ++i) {
            if (std::fabs(b.samples[2 * i]) <= threshold) continue;
            // A buffer's stamp belongs to its first frame, so frame 240 lies 5 ms later.
            const double t = b.hostTime + double(i) / AudioBuffer::sampleRate;
            if (t - lastLoud > 0.05) onsets.push_back(t);
            // Updated at each loud sample, not only at an onset. A 5 ms click therefore gives one
            // entry, and only more than 50 ms without a loud sample allows the next.
            lastLoud = t;
        }
    }
    return onsets;
}

// 5 ms of a constant level.
std::vector<float> click(float level) { return std::vector<float>(240 * 2, level); }

// The child half of the next test: another program that plays a click at
// each host time in TESSAM_CLICKS_AT into testsink, as our own player would.
TEST(OtherProgramPlayer, PlaysClicksAtMoments) {
    const char* at = std::getenv("TESSAM_CLICKS_AT");
    // In an ordinary run the variable is absent and this test is skipped; it does its work only
    // when the timing test below starts this same binary again as a child.
    if (!at) GTEST_SKIP() << "run by PulseSystemSoundTiming";
    auto player = PulseAudioPlayer::create("testsink", std::getenv("PULSE_SERVER"));
    SerialQueue queue("test.other-program");
    player->start(queue, [](const std::string&) {});
    std::istringstream in(at);
    // Starts at the present, so with no moments in the list the sleep below is about 0.3 s.
    double last = recordingHostTime();
    // `last` is updated after each scheduled click and before the next read, so the failed read
    // that ends the loop cannot overwrite the last valid moment.
    for (double moment; in >> moment; last = moment) player->schedule(AudioPlayer::Node::voice, moment, click(0.8f));
    // Waits until 0.3 s past the last click; stopping sooner could cut off sound that has not been
    // played yet.
    std::this_thread::sleep_for(std::chrono::duration<double>(last + 0.3 - recordingHostTime()));
    player->stop();
}

// Whether the sink starts settled, or mixing up to two seconds ahead as an
// idle output does.
class PulseSystemSoundTiming : public PulseSound, public ::testing::WithParamInterface<bool> {};

TEST_P(PulseSystemSoundTiming, AnotherProgramsClickIsStampedWhenItPlays) {
    // The server is swapped before the capturer is created, because the capturer is given the
    // server's address at that point.
    if (!GetParam()) server_ = std::make_unique<test::PrivatePulseServer>(false);
    auto capturer = PulseSystemSoundCapturer::create(server_->server());
    BufferCollector collector(*capturer);
    collector.start();
    // Past any lead the sink may have.
    const double first = recordingHostTime() + 2.5;
    const std::vector<double> moments{first, first + 0.4};
    std::string at;
    // to_string writes six decimals, so a moment is passed on to the microsecond, far finer than
    // the 10 ms tolerance at the end.
    for (double moment : moments) at += std::to_string(moment) + " ";
    auto environment = server_->environment();
    environment["TESSAM_CLICKS_AT"] = at;
    // The path names the running test binary itself, so the child is a separate process to the
    // sound server, and the filter limits it to the one test that plays clicks.
    test::ChildProcess program({"/proc/self/exe", "--gtest_filter=OtherProgramPlayer.PlaysClicksAtMoments"}, environment);
    // An exit code of 0 alone does not prove that clicks were played, since a skipped test also
    // ends with 0; the onset count below does.
    EXPECT_EQ(program.waitForExit(15), 0);
    std::this_thread::sleep_for(100ms);  // what the capture still holds back
    capturer->stop();
    // The threshold is half the click's level of 0.8, so a click is still found if it comes
    // through somewhat quieter.
    const auto onsets = clickOnsets(collector.buffers(), 0.4f);
    // ASSERT, because the loop indexes onsets by the positions in moments.
    ASSERT_EQ(onsets.size(), moments.size());
    for (size_t i = 0; i < moments.size(); ++i) EXPECT_NEAR(onsets[i], moments[i], 0.010) << i;
}

INSTANTIATE_TEST_SUITE_P(Sink, PulseSystemSoundTiming, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? std::string("settled") : std::string("mixingAhead"); });

TEST_F(PulseSound, OurOwnPlaybackAloneGivesNoBuffers) {
    OwnTone own(server_->server());
    auto capturer = PulseSystemSoundCapturer::create(server_->server());
    BufferCollector collector(*capturer);
    collector.start();
    // The tone begins about 50 ms after OwnTone is built, so most of this wait has our sound
    // playing. A capturer that delivered silence in place of the excluded sound would fail too.
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(capturer->recordedPrograms(), 0u);
    capturer->stop();
    EXPECT_EQ(collector.count(), 0u);
}

TEST_F(PulseSound, NoBufferAfterStop) {
    auto capturer = PulseSystemSoundCapturer::create(server_->server());
    BufferCollector collector(*capturer);
    collector.start();
    auto other = otherProgram();
    // The result is not used; the wait only makes sure that sound is flowing, so that stop()
    // interrupts a running capture.
    collector.waitForSound(0.1);
    capturer->stop();
    // Counted right after stop() and again 150 ms later, so a buffer still on its way to the queue
    // would show as a difference.
    const size_t stopped = collector.count();
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(collector.count(), stopped);
    capturer->stop();  // twice is fine
}

TEST_F(PulseSound, LosingTheServerIsReported) {
    auto system = PulseSystemSoundCapturer::create(server_->server());
    BufferCollector systemCollector(*system);
    systemCollector.start();
    // The source has to exist before a capturer that names it is started.
    server_->addToneMicrophone("mic", 440);
    auto microphone = PulseMicrophoneCapturer::create("mic", server_->server());
    BufferCollector microphoneCollector(*microphone);
    microphoneCollector.start();
    // Both capturers are running at this point, and each must report the loss through its error
    // handler with its own message.
    server_->kill();
    EXPECT_EQ(systemCollector.waitForError(), "Se perdió la conexión con el servidor de sonido.");
    EXPECT_EQ(microphoneCollector.waitForError(), "El micrófono dejó de estar disponible.");
}

TEST_F(PulseSound, UnreachableServerIsRefused) {
    const std::string nowhere = "unix:/nonexistent/tessam/native";
    SerialQueue queue("tessam.capture");
    EXPECT_THROW(PulseSystemSoundCapturer::create(nowhere)->start(queue, {}, {}), PlatformError);
    EXPECT_THROW(PulseMicrophoneCapturer::create({}, nowhere)->start(queue, {}, {}), PlatformError);
    // Asking for availability reports the missing server as a value; only start() throws.
    EXPECT_EQ(PulseMicrophoneCapturer::create({}, nowhere)->availability(), MicrophoneAvailability::noSoundServer);
    EXPECT_THROW(PulseAudioPlayer::create({}, nowhere)->start(queue, {}), PlatformError);
}

TEST_F(PulseSound, AnUnreachableServerIsExplainedInSpanishWithTheServersWordsAfter) {
    const std::string nowhere = "unix:/nonexistent/tessam/native";
    SerialQueue queue("tessam.capture");
    try {
        PulseAudioPlayer::create({}, nowhere)->start(queue, {});
        // Reached only if start() did not throw, which would otherwise let the test pass without
        // checking any text.
        FAIL() << "started without a server";
    } catch (const PlatformError& error) {
        const std::string text = error.what();
        const std::string lead = "No se pudo conectar con el servidor de sonido: el servidor de sonido ";
        // Only the lead and the closing bracket are fixed here; what stands between them depends
        // on the error code, which has its own test below.
        EXPECT_EQ(text.compare(0, lead.size(), lead), 0) << text;
        EXPECT_EQ(text.back(), ')') << text;
    }
}

TEST(PulseFailure, EachKnownErrorReadsInSpanishWithTheServersWordsOnlyAfter) {
    const struct {
        int code;
        const char* text;
    } cases[] = {
        {PA_ERR_CONNECTIONREFUSED, "el servidor de sonido no está en marcha"},
        {PA_ERR_ACCESS, "el servidor de sonido no da acceso"},
        {PA_ERR_TIMEOUT, "el servidor de sonido no respondió a tiempo"},
        {PA_ERR_CONNECTIONTERMINATED, "se perdió la conexión con el servidor de sonido"},
        {PA_ERR_NOENTITY, "el dispositivo de sonido ya no existe"},
        {PA_ERR_INVALIDSERVER, "la dirección del servidor de sonido no es válida"},
        {PA_ERR_BUSY, "el dispositivo de sonido está ocupado"},
        {PA_ERR_UNKNOWN, "el servidor de sonido no pudo hacerlo"},
    };
    for (const auto& c : cases) {
        // The words in brackets come from pa_strerror at run time, so the test fixes their place
        // after the Spanish text but not their wording.
        EXPECT_EQ(PulseFailure::describe(c.code), std::string(c.text) + " (" + pa_strerror(c.code) + ")") << c.code;
    }
}

TEST_F(PulseSound, MicrophoneRecordsItsSourceIn10msBuffersOnTheHostClock) {
    server_->addToneMicrophone("mic", 440);
    auto microphone = PulseMicrophoneCapturer::create("mic", server_->server());
    EXPECT_EQ(microphone->availability(), MicrophoneAvailability::available);
    BufferCollector collector(*microphone);
    collector.start();
    // May return more than a second if buffers arrive in a burst, so the frames are counted below
    // rather than assumed.
    const auto buffers = collector.waitForSound(1.0);
    microphone->stop();
    ASSERT_FALSE(buffers.empty());
    // The stand-in microphone hears a sink that renders a little ahead, so its
    // stamps may lead arrival by a few ms.
    expectWellFormed(buffers, collector.arrivals(), 0.02);
    size_t frames = 0;
    for (const auto& b : buffers) {
        frames += b.frames();
        // 10 ms are 480 frames at 48 kHz; the limit of 1024, about 21 ms, leaves room for a server
        // that rounds up.
        EXPECT_LE(b.frames(), 1024u);  // asked for about 10 ms
    }
    // Stamps advance with the sound, without gaps.
    const double span = buffers.back().hostTime + buffers.back().duration() - buffers.front().hostTime;
    // Catches both gaps and drift: 100 buffers of 480 frames hold 1.0 s of sound, so the time from
    // the first stamp to the end of the last buffer must lie between 0.975 and 1.025 s.
    EXPECT_NEAR(span, double(frames) / 48000, 0.025);
    const auto left = leftChannel(buffers);
    EXPECT_GT(test::toneAmplitude(left, 440), 0.05);
    // A frequency nobody plays must measure near zero, which shows that the 440 Hz reading is the
    // tone and not broad noise.
    EXPECT_LT(test::toneAmplitude(left, 1000), 0.01);
}

TEST_F(PulseSound, MicrophoneStampsWhatItHearsWhenItHeardIt) {
    // The stand-in microphone hears its speaker sink: a click we play there
    // at a known moment, over its steady tone of amplitude 0.5.
    server_->addToneMicrophone("mic", 440);
    SerialQueue queue("tessam.playout");
    auto speaker = PulseAudioPlayer::create("mic_speaker", server_->server());
    speaker->start(queue, {});
    auto microphone = PulseMicrophoneCapturer::create("mic", server_->server());
    BufferCollector collector(*microphone);
    collector.start();
    // Chosen after both streams have started and half a second ahead, so the recording is already
    // running when the click sounds.
    const double moment = recordingHostTime() + 0.5;
    speaker->schedule(AudioPlayer::Node::voice, moment, click(1.0f));
    // Keeps recording for 0.2 s past the click, so that its buffers have arrived before the
    // capturer is stopped.
    std::this_thread::sleep_for(std::chrono::duration<double>(moment + 0.2 - recordingHostTime()));
    microphone->stop();
    speaker->stop();
    // 0.6 lies above the steady tone's peak of 0.5, so the tone alone gives no onset. Added to a
    // trough of the tone, the click of 1.0 starts near 0.5 and passes 0.6 only as the tone rises,
    // so the onset can come a little late; half a period of 440 Hz is about 1.1 ms.
    const auto onsets = clickOnsets(collector.buffers(), 0.6f);
    ASSERT_EQ(onsets.size(), 1u);
    // Within the tone's half period, plus the clock's own 10 ms.
    EXPECT_NEAR(onsets[0], moment, 0.011);
}

struct MicrophoneCase {
    const char* name;
    const char* device;          // passed to the capturer; "" = the default source
    const char* defaultSource;   // set on the server first, or nullptr
    MicrophoneAvailability availability;
};

class PulseMicrophoneChoice : public PulseSound, public ::testing::WithParamInterface<MicrophoneCase> {};

TEST_P(PulseMicrophoneChoice, OnlyARealInputCounts) {
    const auto& c = GetParam();
    server_->addToneMicrophone("mic", 440);
    if (c.defaultSource) {
        // Set before the capturer is created, since an empty device name means whatever source is
        // the default.
        ASSERT_EQ(server_->pactl({"set-default-source", c.defaultSource}), 0);
    }
    auto microphone = PulseMicrophoneCapturer::create(c.device, server_->server());
    EXPECT_EQ(microphone->availability(), c.availability);
    BufferCollector collector(*microphone);
    if (c.availability == MicrophoneAvailability::available) {
        collector.start();
        // Being reported as available is not enough; the source must also deliver sound.
        EXPECT_FALSE(collector.waitForSound(0.05).empty());
    } else {
        try {
            collector.start();
            // ADD_FAILURE records the failure and carries on, whereas FAIL would return from the
            // test and miss the stop() below.
            ADD_FAILURE() << "start did not refuse";
        } catch (const PlatformError& error) {
            EXPECT_STREQ(error.what(), "No hay ningún micrófono disponible.");
        }
    }
    // Also called after a refused start, so stop() must accept a capturer that never ran.
    microphone->stop();
}

// A monitor is refused whether it is named or is the default. In "missing" a real microphone
// exists on the server, yet the answer is noMicrophone: a wrong name does not fall back to another
// input.
INSTANTIATE_TEST_SUITE_P(
    Devices, PulseMicrophoneChoice,
    ::testing::Values(MicrophoneCase{"named", "mic", nullptr, MicrophoneAvailability::available},
                      MicrophoneCase{"defaultIsMicrophone", "", "mic", MicrophoneAvailability::available},
                      MicrophoneCase{"defaultIsMonitor", "", "testsink.monitor", MicrophoneAvailability::noMicrophone},
                      MicrophoneCase{"namedMonitor", "testsink.monitor", nullptr, MicrophoneAvailability::noMicrophone},
                      MicrophoneCase{"missing", "nothing_here", nullptr, MicrophoneAvailability::noMicrophone}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessam
