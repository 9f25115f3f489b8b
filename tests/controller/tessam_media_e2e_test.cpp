// Two controllers in one process over real LAN links on 127.0.0.1, with the
// real media: the host shares a display of a private X server on which the
// test draws a known moving picture, and the sound of a private PulseAudio
// server; the guest shows the pictures and plays the sound, and talks back.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <algorithm>
#include <sstream>
#include <regex>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <QImage>

#include "desktop/microphone_source_capture.h"
#include "media/microphone_source.h"
#include "media/pcm_normalizer.h"
#include "platform/pulse/pulse_audio_player.h"
#include "platform/pulse/pulse_microphone_capturer.h"
#include "platform/x11/x11_screen_service.h"
#include "recording/recording_media.h"
#include "support/child_process.h"
#include "support/pattern_screen.h"
#include "support/private_pulse_server.h"
#include "support/private_x_server.h"
#include "support/service_gate.h"
#include "support/sound_probe.h"
#include "support/two_computer_test.h"
#include "support/two_computers.h"

namespace tessam {
namespace {

using namespace std::chrono_literals;
using Lane = SessionRecorder::Lane;
using test::PatternScreen;

// What the sound outputs of one computer were given to play, left channel.
class PlayedSound {
public:
    void add(AudioPlayer::Node node, const std::vector<float>& samples) {
        std::lock_guard lock(mutex_);
        auto& lane = played_[node];
        for (std::size_t i = 0; i < samples.size(); i += 2) lane.push_back(samples[i]);
    }
    std::vector<float> of(AudioPlayer::Node node) {
        std::lock_guard lock(mutex_);
        return played_[node];
    }
    // Samples from the first clearly audible one on.
    std::size_t audibleCount(AudioPlayer::Node node) {
        std::lock_guard lock(mutex_);
        const auto& lane = played_[node];
        auto first = std::find_if(lane.begin(), lane.end(), [](float v) { return std::fabs(v) > 0.05f; });
        return std::size_t(lane.end() - first);
    }

private:
    std::mutex mutex_;
    std::map<AudioPlayer::Node, std::vector<float>> played_;
};

// The real sound output, writing down what it is asked to play.
class TappedPlayer final : public AudioPlayer {
public:
    TappedPlayer(std::shared_ptr<AudioPlayer> inner, std::shared_ptr<PlayedSound> log)
        : inner_(std::move(inner)), log_(std::move(log)) {}
    void start(SerialQueue queue, ErrorHandler onError) override { inner_->start(queue, std::move(onError)); }
    void stop() override { inner_->stop(); }
    void schedule(Node node, double hostTime, std::vector<float> samples) override {
        log_->add(node, samples);
        inner_->schedule(node, hostTime, std::move(samples));
    }
    void flush(Node node) override { inner_->flush(node); }
    void setVolume(Node node, float volume) override { inner_->setVolume(node, volume); }

private:
    std::shared_ptr<AudioPlayer> inner_;
    std::shared_ptr<PlayedSound> log_;
};

// Every media packet a recording would get, with its lane.
class PacketLog final : public SessionRecorder {
public:
    void ingest(const Packet& packet, Lane lane) override {
        std::lock_guard lock(mutex_);
        packets_.emplace_back(packet, lane);
    }
    void finish(Finished done) override { done("", true); }
    std::vector<Packet> of(PacketKind kind, Lane lane) {
        std::lock_guard lock(mutex_);
        std::vector<Packet> result;
        for (const auto& [packet, l] : packets_)
            if (packet.kind == kind && l == lane) result.push_back(packet);
        return result;
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<Packet, Lane>> packets_;
};

std::vector<float> leftOf(const std::vector<Packet>& packets, double from = -1e300) {
    std::vector<float> left;
    for (const auto& packet : packets) {
        if (packet.pts < from) continue;
        auto decoded = PCMNormalizer::decode(packet.payload.view());
        if (!decoded) continue;
        for (std::size_t i = 0; i < decoded->frames; ++i) left.push_back(decoded->sample(0, i));
    }
    return left;
}

// How many frames of sound the packets from `from` on carry.
std::size_t framesSince(const std::vector<Packet>& packets, double from) {
    std::size_t frames = 0;
    for (const auto& packet : packets)
        if (packet.pts >= from) frames += packet.payload.size() / 8;
    return frames;
}

// From the first clearly audible sample on.
std::vector<float> audible(std::vector<float> samples) {
    auto first = std::find_if(samples.begin(), samples.end(), [](float v) { return std::fabs(v) > 0.05f; });
    return std::vector<float>(first, samples.end());
}

VideoFrame frameOf(const QImage& image) {
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    VideoFrame frame = VideoFrame::allocate(rgb.width(), rgb.height());
    for (int y = 0; y < rgb.height(); ++y) std::memcpy(frame.row(y), rgb.constScanLine(y), std::size_t(rgb.width()) * 4);
    return frame;
}

// The host's screen and system sound stamped on a clock `skew` seconds ahead
// of this process's, as on a computer whose clock started elsewhere.
class SkewedScreen final : public ScreenCapture {
public:
    SkewedScreen(std::shared_ptr<ScreenCapture> inner, double skew) : inner_(std::move(inner)), skew_(skew) {}

    void setH264Enabled(bool enabled) override { inner_->setH264Enabled(enabled); }
    void requestKeyframe() override { inner_->requestKeyframe(); }
    void setTurboContrast(double contrast) override { inner_->setTurboContrast(contrast); }
    void start(const ShareableDisplay& display, CaptureQuality quality, bool showsCursor, Done done) override {
        inner_->onPacket = [this](const Packet& packet) {
            if (onPacket) onPacket(Packet(packet.kind, packet.pts + skew_, packet.payload));
        };
        inner_->onCaptureStatus = onCaptureStatus;
        inner_->onError = onError;
        inner_->start(display, quality, showsCursor, std::move(done));
    }
    void updateQuality(CaptureQuality quality, Done done) override { inner_->updateQuality(quality, std::move(done)); }
    void updateCursorInVideo(bool shown, Done done) override { inner_->updateCursorInVideo(shown, std::move(done)); }
    void stop(std::function<void()> done) override { inner_->stop(std::move(done)); }

private:
    std::shared_ptr<ScreenCapture> inner_;
    double skew_;
};

class SharedScreenAndSound : public test::TwoComputerTest<test::TwoComputers> {
protected:
    void SetUp() override {
        TESSAM_REQUIRE_SERVICE("TESSAM_TEST_DISPLAY");
        TESSAM_REQUIRE_SERVICE("TESSAM_TEST_PULSE");
        x_ = std::make_unique<test::PrivateXServer>();
        pattern_ = std::make_unique<PatternScreen>(x_->displayName());
        pattern_->warpPointer(PatternScreen::width - 1, PatternScreen::height - 1);
        pulse_ = std::make_unique<test::PrivatePulseServer>();
        speakGuestTone();

        computers_ = std::make_unique<test::TwoComputers>(std::make_shared<X11ScreenService>(x_->displayName()),
                                                          pulse_->server());
        auto& host = computers_->host;
        auto& guest = computers_->guest;
        host.computer = "Estudio A";
        guest.computer = "Portátil B";
        for (auto* rig : {&host, &guest}) {
            auto played = rig == &host ? hostPlayed : guestPlayed;
            rig->realReceivers = [played, server = pulse_->server()] {
                return test::TwoComputers::playout([played, server]() -> std::shared_ptr<AudioPlayer> {
                    return std::make_shared<TappedPlayer>(PulseAudioPlayer::create("testsink", server), played);
                });
            };
        }
        guest.realMicrophones = [server = pulse_->server(), queue = guest.queue]() -> std::shared_ptr<MicrophoneCapture> {
            return MicrophoneSourceCapture::create(
                MicrophoneSource::create(PulseMicrophoneCapturer::create("guestmic", server)), queue);
        };
        if (hostSkew != 0) {
            // Its clock messages and its media, both on the same skewed clock.
            host.hostTime += hostSkew;
            host.realScreenSources = [inner = host.realScreenSources, skew = hostSkew] {
                return std::make_shared<SkewedScreen>(inner(), skew);
            };
        }
        ASSERT_TRUE(computers_->start());
    }

    void TearDown() override {
        stopDrawing_ = true;
        if (drawing_.joinable()) drawing_.join();
        TwoComputerTest::TearDown();
        if (speaker_) speaker_->stop();
    }

    // The guest's microphone: a source that hears what this process plays into
    // a sink of its own, a 1,000 Hz tone. It runs in real time, as a sound card does.
    void speakGuestTone() {
        ASSERT_EQ(pulse_->pactl({"load-module", "module-null-sink", "sink_name=guestroom", "rate=48000",
                                 "format=float32le", "channels=2"}),
                  0);
        const auto before = pulse_->pactlOutput({"list", "short", "source-outputs"});
        listener_ = std::make_unique<test::ChildProcess>(
            std::vector<std::string>{"parec", "--latency-msec=10", "--device=guestroom.monitor", "--raw"},
            pulse_->environment());
        for (int i = 0; i < 250 && pulse_->pactlOutput({"list", "short", "source-outputs"}) == before; ++i)
            std::this_thread::sleep_for(20ms);
        ASSERT_EQ(pulse_->pactl({"suspend-sink", "guestroom", "1"}), 0);
        ASSERT_EQ(pulse_->pactl({"suspend-sink", "guestroom", "0"}), 0);
        ASSERT_EQ(pulse_->pactl({"load-module", "module-remap-source", "source_name=guestmic",
                                 "master=guestroom.monitor"}),
                  0);
        speaker_ = PulseAudioPlayer::create("guestroom", pulse_->server());
        speaker_->start(speakerQueue_, [](const std::string&) {});
        const double from = recordingHostTime() + 0.1;
        for (int second = 0; second < 90; ++second) {
            speaker_->schedule(AudioPlayer::Node::voice, from + second, test::tone(1000, 0.5, 48'000, second * 48'000.0));
        }
    }

    void startDrawing() {
        drawing_ = std::thread([this] {
            for (int n = 1; !stopDrawing_; ++n) {
                pattern_->show(n);
                {
                    std::lock_guard lock(shownMutex_);
                    shownAt_[n] = recordingHostTime();
                }
                std::this_thread::sleep_for(40ms);
            }
        });
    }

    std::unique_ptr<PatternScreen> pattern_;
    std::shared_ptr<PlayedSound> hostPlayed = std::make_shared<PlayedSound>();
    std::shared_ptr<PlayedSound> guestPlayed = std::make_shared<PlayedSound>();
    std::unique_ptr<test::ChildProcess> listener_;
    SerialQueue speakerQueue_{"test.guest-room"};
    std::shared_ptr<PulseAudioPlayer> speaker_;
    std::thread drawing_;
    std::atomic<bool> stopDrawing_{false};
    // The host's clock runs this far ahead of the guest's; set before SetUp.
    double hostSkew = 0;
    // When each step of the pattern was shown, on this process's clock.
    std::mutex shownMutex_;
    std::map<int, double> shownAt_;
};

TEST_F(SharedScreenAndSound, TheGuestSeesAndHearsTheHostAndTheHostHearsTheGuest) {
    // Another program plays a tone on the host's sound server.
    const std::string wav = pulse_->directory() + "/program.wav";
    test::writeToneWav(wav, 660, 60);
    test::ChildProcess program({"paplay", "--device=testsink", wav}, pulse_->environment());
    startDrawing();

    // The first 40 pictures the guest shows.
    std::vector<VideoFrame> pictures;
    QObject::connect(&g(), &Tessam::imageChanged, [&] {
        if (g().hasImage() && pictures.size() < 40) pictures.push_back(frameOf(g().image()));
    });

    g().setTarget(h().shareText());
    g().call();
    ASSERT_TRUE(waitFor([&] { return h().requestPending(); }));
    h().accept();
    ASSERT_TRUE(waitFor([&] { return h().connected() && g().connected(); }));
    auto hostLog = std::make_shared<PacketLog>();
    auto guestLog = std::make_shared<PacketLog>();
    h().recordingTap().set(hostLog);
    g().recordingTap().set(guestLog);

    // The host shares once its capture runs and the pointer has left the
    // video for the cursor messages.
    ASSERT_TRUE(waitFor([&] { return h().activeQuality().has_value() && h().sharingNotice()->isShowing(); }));
    EXPECT_EQ(str(h().status()), "Compartiendo pantalla y audio de edición · Control remoto desactivado.");
    EXPECT_TRUE(h().sharingNotice()->isShowing());
    ASSERT_TRUE(waitFor([&] { return h().captureStats().startsWith(QStringLiteral("Captura activa: ")); }));

    // The guest shows the moving picture, in order and close to what was drawn.
    ASSERT_TRUE(waitFor([&] { return pictures.size() >= 40; }, 60));
    int previous = -1;
    std::set<int> steps;
    double worst = 100;
    for (const auto& picture : pictures) {
        ASSERT_EQ(picture.width, PatternScreen::width);
        ASSERT_EQ(picture.height, PatternScreen::height);
        const auto step = PatternScreen::readIndex(picture);
        ASSERT_TRUE(step);
        EXPECT_GE(*step, previous);
        previous = *step;
        steps.insert(*step);
        worst = std::min(worst, PatternScreen::psnr(picture, pattern_->expected(*step)));
    }
    EXPECT_GE(worst, 35.0);
    EXPECT_GE(steps.size(), 20u);
    RecordProperty("worst_psnr_db", std::to_string(worst));
    EXPECT_TRUE(str(g().stats()).rfind("Vídeo ", 0) == 0) << str(g().stats());

    // The guest hears the other program's tone.
    ASSERT_TRUE(waitFor([&] { return guestPlayed->audibleCount(AudioPlayer::Node::program) >= 96'000; }));
    // Sound that comes later than the guest's buffer is not played, and the
    // receiver starts its clock over after a lasting shift: on a loaded
    // computer the tone is played in pieces, so its level is read piece by piece.
    const auto guestProgram = audible(guestPlayed->of(AudioPlayer::Node::program));
    EXPECT_GT(test::toneLevel(guestProgram, 660), 0.2);

    // The guest talks; the host plays the voice, and its capture of the
    // system sound leaves that voice out.
    g().toggleMicrophone();
    ASSERT_TRUE(waitFor([&] { return g().micOn(); }));
    ASSERT_TRUE(waitFor([&] { return hostPlayed->of(AudioPlayer::Node::voice).size() >= 48'000; }))
        << "voice sent " << guestLog->of(PacketKind::voice, Lane::localVoice).size() << ", received "
        << hostLog->of(PacketKind::voice, Lane::remoteVoice).size() << "; " << str(h().lastSessionEvent()) << " / "
        << str(g().lastSessionEvent());
    const double voicePlaying = recordingHostTime();
    const auto voice = audible(hostPlayed->of(AudioPlayer::Node::voice));
    const double voiceLevel = test::toneAmplitude(voice, 1000);
    EXPECT_GT(voiceLevel, 0.02);
    ASSERT_TRUE(waitFor([&] { return framesSince(hostLog->of(PacketKind::program, Lane::screen), voicePlaying) >= 96'000; }));
    const auto captured = leftOf(hostLog->of(PacketKind::program, Lane::screen), voicePlaying);
    EXPECT_GT(test::toneAmplitude(captured, 660), 0.2);
    EXPECT_LT(test::toneAmplitude(captured, 1000), voiceLevel / 10);

    // Every media packet went through each side's recording tap, in its lane.
    EXPECT_FALSE(hostLog->of(PacketKind::video, Lane::screen).empty());
    EXPECT_FALSE(hostLog->of(PacketKind::voice, Lane::remoteVoice).empty());
    EXPECT_FALSE(guestLog->of(PacketKind::video, Lane::screen).empty());
    EXPECT_FALSE(guestLog->of(PacketKind::program, Lane::screen).empty());
    EXPECT_FALSE(guestLog->of(PacketKind::voice, Lane::localVoice).empty());
    EXPECT_TRUE(guestLog->of(PacketKind::voice, Lane::remoteVoice).empty());

    // Hanging up stops it all; both listen again.
    g().disconnect(QString::fromUtf8(Tessam::stoppedReason));
    ASSERT_TRUE(waitFor([&] { return !h().active() && h().available() && g().available(); }));
    EXPECT_FALSE(h().sharingNotice()->isShowing());
    EXPECT_FALSE(h().screenSource());
    EXPECT_FALSE(g().micOn());
}

// What a call made for itself is freed once it ends: a kept capture, play-out
// (with its decoder) or link would hold its threads, buffers and pictures
// for the rest of the run.
TEST_F(SharedScreenAndSound, AnEndedCallFreesItsCaptureItsPlayOutAndItsLinks) {
    startDrawing();
    g().setTarget(h().shareText());
    g().call();
    ASSERT_TRUE(waitFor([&] { return h().requestPending(); }));
    h().accept();
    ASSERT_TRUE(waitFor([&] { return h().connected() && g().connected(); }));
    ASSERT_TRUE(waitFor([&] { return g().hasImage(); }, 60));
    g().toggleMicrophone();
    ASSERT_TRUE(waitFor([&] { return g().micOn(); }));

    const std::map<std::string, std::weak_ptr<void>> parts{
        {"the host's capture", h().screenSource()}, {"the host's play-out", h().receiver()},
        {"the guest's play-out", g().receiver()},   {"the guest's microphone", g().microphone()},
        {"the host's link", h().link()},            {"the guest's link", g().link()}};
    for (const auto& [name, part] : parts) ASSERT_FALSE(part.expired()) << name << " was not made";

    g().disconnect(QString::fromUtf8(Tessam::stoppedReason));
    ASSERT_TRUE(waitFor([&] { return !h().active() && h().available() && g().available(); }));
    const auto alive = [&] {
        std::string names;
        for (const auto& [name, part] : parts)
            if (!part.expired()) names += " " + name;
        return names;
    };
    EXPECT_TRUE(waitFor([&] { return alive().empty(); })) << "still alive:" << alive();
}

// The child half of the next test: plays three seconds of 660 Hz into the
// host's sink from the moment (host clock) it is given.
TEST(HostRoom, PlaysAToneAtAMoment) {
    const char* moment = std::getenv("TESSAM_TONE_AT");
    if (!moment) GTEST_SKIP() << "run by RecordedCall";
    auto player = PulseAudioPlayer::create("testsink", std::getenv("PULSE_SERVER"));
    SerialQueue queue("test.host-room");
    player->start(queue, [](const std::string&) {});
    player->schedule(AudioPlayer::Node::voice, std::atof(moment), test::tone(660, 0.5, 3 * 48'000));
    std::this_thread::sleep_for(std::chrono::duration<double>(std::atof(moment) + 3.5 - recordingHostTime()));
    player->stop();
}

// The host's clock runs 1,234.5 s ahead of the guest's: the guest records on
// the clock the two agreed on.
class RecordedCall : public SharedScreenAndSound {
protected:
    void SetUp() override {
        hostSkew = 1234.5;
        SharedScreenAndSound::SetUp();
    }

    // The first sample of a lane that is clearly sound.
    static std::optional<std::size_t> onset(const test::WavFile& wav) {
        for (std::size_t i = 0; i < wav.frames(); ++i)
            if (std::abs(wav.at(i)) > 400'000) return i;
        return std::nullopt;
    }
    // The step the pattern shows in movie picture `index`, read from its blocks.
    static std::optional<int> step(const test::DecodedMovie& movie, std::size_t index) {
        int n = 0;
        for (int i = 0; i < PatternScreen::bits; ++i) {
            const int x = PatternScreen::blocksLeft + i * (PatternScreen::block + PatternScreen::blockGap) + 20;
            const double level = movie.mean(index, x, PatternScreen::blocksTop + 20, 24, 24);
            if (level > 80 && level < 170) return std::nullopt;
            if (level >= 170) n |= 1 << i;
        }
        return n;
    }
    static std::string probe(const std::filesystem::path& file, const std::string& entries) {
        return test::commandOutput("ffprobe -v error -select_streams 0 -count_frames -show_entries stream=" + entries +
                                   " -of default=nw=1 '" + file.string() + "' 2>&1");
    }
    static double number(const std::string& text, const std::string& key) {
        const auto at = text.find(key + "=");
        return at == std::string::npos ? -1 : std::atof(text.c_str() + at + key.size() + 1);
    }
};

TEST_F(RecordedCall, TheGuestRecordsTheCallAfterTheHostAgrees) {
    namespace fs = std::filesystem;
    const fs::path directory = fs::temp_directory_path() / ("tessam-recorded-call-" + std::to_string(::getpid()));
    fs::remove_all(directory);
    fs::create_directories(directory);
    // Silence in both rooms until the moment the test picks.
    speaker_->flush(AudioPlayer::Node::voice);
    startDrawing();

    g().setTarget(h().shareText());
    g().call();
    ASSERT_TRUE(waitFor([&] { return h().requestPending(); }));
    h().accept();
    ASSERT_TRUE(waitFor([&] { return h().connected() && g().connected() && h().activeQuality().has_value(); }));
    // Both measured the other's clock right after pairing.
    ASSERT_TRUE(waitFor([&] { return g().remoteRecordingOffset().has_value(); }));
    EXPECT_NEAR(*g().remoteRecordingOffset(), 1234.5, 0.001);

    g().toggleMicrophone();
    ASSERT_TRUE(waitFor([&] { return g().micOn(); }));
    ASSERT_TRUE(g().requestRecording());
    g().recordInFolder(QString::fromStdString(directory.string()));
    ASSERT_TRUE(waitFor([&] { return !h().recordingRequestID().isEmpty(); }));
    EXPECT_EQ(str(h().recordingMessage()), "La otra persona pide grabar pantalla, audio de edición y voces.");
    const double beforeStart = recordingHostTime();
    h().answerRecording(true);
    ASSERT_TRUE(waitFor([&] { return !g().recordingLocalID().isEmpty(); }));
    const double afterStart = recordingHostTime();
    EXPECT_EQ(str(h().recordingRemoteID()), str(g().recordingLocalID()));

    // One moment, heard at once in the host's room and the guest's.
    // The host's sound comes from another program: the capture leaves out this process's own.
    const double moment = recordingHostTime() + 3.0;
    auto environment = pulse_->environment();
    environment["TESSAM_TONE_AT"] = std::to_string(moment);
    test::ChildProcess program({"/proc/self/exe", "--gtest_filter=HostRoom.PlaysAToneAtAMoment"}, environment);
    speaker_->schedule(AudioPlayer::Node::voice, moment, test::tone(1000, 0.5, 3 * 48'000));
    const auto started = std::chrono::steady_clock::now();
    waitFor([&] { return std::chrono::steady_clock::now() - started > std::chrono::seconds(7); }, 10);
    // The host stops it; the guest finishes its files.
    const double beforeStop = recordingHostTime();
    const std::weak_ptr<SessionRecorder> recorder = g().recordingTap().recorder();
    ASSERT_FALSE(recorder.expired());
    h().stopRecording(true);
    ASSERT_TRUE(waitFor([&] { return !g().recordingActive(); }, 60));
    ASSERT_TRUE(waitFor([&] { return !g().recordingFinishing(); }, 60));
    // Finished, the recorder and its decoder, movie encoder and queues are freed.
    EXPECT_TRUE(waitFor([&] { return recorder.expired(); }));
    // The recorder's queue may still be encoding when the stop comes: its end is read there.
    const double finished = recordingHostTime();
    EXPECT_EQ(str(g().recordingMessage()), "Grabación guardada: vídeo y audio separados.");
    const fs::path folder = str(g().recordingURL());
    ASSERT_TRUE(fs::exists(folder / "pantalla.mov")) << folder;

    // The movie: H.264 High at 25 fps without B-frames, the shared screen's size,
    // as long as the recording within a frame.
    const auto movieProbe = probe(folder / "pantalla.mov",
                                  "codec_name,profile,width,height,r_frame_rate,has_b_frames,nb_read_frames,duration");
    EXPECT_NE(movieProbe.find("codec_name=h264"), std::string::npos) << movieProbe;
    EXPECT_NE(movieProbe.find("profile=High\n"), std::string::npos) << movieProbe;
    EXPECT_NE(movieProbe.find("width=1920\n"), std::string::npos) << movieProbe;
    EXPECT_NE(movieProbe.find("height=1080\n"), std::string::npos) << movieProbe;
    EXPECT_NE(movieProbe.find("r_frame_rate=25/1"), std::string::npos) << movieProbe;
    EXPECT_NE(movieProbe.find("has_b_frames=0"), std::string::npos) << movieProbe;
    const int movieFrames = int(number(movieProbe, "nb_read_frames"));
    const double duration = number(movieProbe, "duration");
    EXPECT_NEAR(duration, movieFrames / 25.0, 0.001) << movieProbe;
    EXPECT_GE(duration, beforeStop - afterStart - 0.04) << movieProbe;
    EXPECT_LE(duration, finished - beforeStart + 0.04) << movieProbe;

    // Every lane exactly as long as the movie, as sox and ffprobe read them.
    const char* lanes[] = {"audio-edicion.wav", "voz-local.wav", "voz-remota.wav"};
    for (const char* name : lanes) {
        const auto path = (folder / name).string();
        EXPECT_EQ(test::WavFile::read(folder / name).frames(), std::size_t(movieFrames) * 1920) << name;
        const auto sox = test::commandOutput("sox --i -s '" + path + "' 2>&1");
        EXPECT_EQ(std::atoll(sox.c_str()), movieFrames * 1920LL) << name << ": " << sox;
        const auto wavProbe = test::commandOutput("ffprobe -v error -show_entries stream=duration_ts,bits_per_sample,"
                                                  "sample_rate -of default=nw=1 '" + path + "' 2>&1");
        EXPECT_EQ(std::llround(number(wavProbe, "duration_ts")), movieFrames * 1920LL) << name << ": " << wavProbe;
        EXPECT_NE(wavProbe.find("bits_per_sample=24"), std::string::npos) << wavProbe;
        EXPECT_NE(wavProbe.find("sample_rate=48000"), std::string::npos) << wavProbe;
    }

    // The guest's own voice lands at the moment on the recording's clock, within 10 ms.
    const auto programLane = test::WavFile::read(folder / "audio-edicion.wav");
    const auto voiceOnset = onset(test::WavFile::read(folder / "voz-local.wav"));
    ASSERT_TRUE(voiceOnset);
    const double voiceAt = double(*voiceOnset) / 48'000;
    EXPECT_GE(voiceAt, moment - afterStart - 0.010);
    EXPECT_LE(voiceAt, moment - beforeStart + 0.010);
    // The host's sound lands at the same moment as the voice, within 10 ms,
    // though its media carry the host's own clock.
    const auto programOnset = onset(programLane);
    ASSERT_TRUE(programOnset);
    EXPECT_NEAR(double(*programOnset) / 48'000, voiceAt, 0.010);
    std::vector<float> left;
    for (std::size_t i = 0; i < programLane.frames(); ++i) left.push_back(float(programLane.at(i, 0)) / 8388607.0f);
    // Most of the tone at its level: a loaded machine may drop a short stretch of the capture.
    EXPECT_GT(test::toneLevel(audible(left), 660), 0.2);

    // The recording's start, on this process's clock, as the guest's voice places it.
    const double began = moment - voiceAt;
    EXPECT_GT(began, beforeStart - 0.010);
    EXPECT_LT(began, afterStart + 0.010);
    // Each step of the pattern first shows in the movie's slot of the moment it
    // was drawn, within a frame (the capture takes it up to a frame later).
    const auto movie = test::DecodedMovie::read((folder / "pantalla.mov").string());
    ASSERT_TRUE(movie);
    std::map<int, double> shown;
    {
        std::lock_guard lock(shownMutex_);
        shown = shownAt_;
    }
    std::vector<double> lags;
    std::set<int> seen;
    for (std::size_t slot = 0; slot < movie->luma.size(); ++slot) {
        const auto n = step(*movie, slot);
        if (!n || !seen.insert(*n).second || !shown.count(*n)) continue;
        lags.push_back(double(slot) - (shown[*n] - began) * 25);
    }
    // A loaded machine captures fewer of the steps; enough of them still show the lag.
    ASSERT_GE(lags.size(), 20u);
    std::sort(lags.begin(), lags.end());
    const double medianLag = lags[lags.size() / 2];
    EXPECT_GE(medianLag, -1.0);
    EXPECT_LE(medianLag, 1.0);

    // The summary, line by line.
    const auto text = test::fileBytes(folder / "LEEME.txt");
    std::istringstream in{std::string(asText(text))};
    std::vector<std::string> summary;
    for (std::string line; std::getline(in, line);) summary.push_back(line);
    ASSERT_EQ(summary.size(), 9u);
    char total[64];
    std::snprintf(total, sizeof total, "%g", movieFrames / 25.0);
    std::string totalText = total;
    if (totalText.find('.') == std::string::npos) totalText += ".0";
    const std::vector<std::string> fixed = {
        "Nimbrel Remote Tessam 0.8.3",
        "MOV H.264 hasta 1920×1080, 25 fps, objetivo 4 Mb/s (aprox. 1,8 GB/h solo vídeo; variable).",
        "WAV PCM 24 bits, 48 kHz: audio-edicion.wav estéreo (canales 1–2), voz-local.wav mono (3), voz-remota.wav "
        "mono (4).",
        "Importa MOV y los tres WAV en el mismo inicio: igual duración y silencios alineados. No hay audio mezclado "
        "dentro del MOV.",
        "Más de una hora: WAV divididos en partes horarias -002, -003... para evitar el límite RIFF; colocar las "
        "partes en orden.",
        "Tiempo total: " + totalText + " s. Reloj remoto medido: true.",
        "Grabación antes del búfer de reproducción; no imprime el desfase manual del visor. Sin interpolación: si "
        "falta imagen se conserva el último fotograma.",
    };
    for (std::size_t i = 0; i < fixed.size(); ++i) EXPECT_EQ(summary[i], fixed[i]) << "line " << i + 1;
    EXPECT_TRUE(std::regex_match(summary[7], std::regex("Imágenes recibidas: [1-9]\\d*\\. Cuadros sostenidos por "
                                                        "huecos: \\d+\\. Bytes descartados por carga: 0\\.")))
        << summary[7];
    EXPECT_EQ(summary[8], "Finalización con error: false. Audio recibido por Internet ya comprimido con Opus; WAV no "
                          "recupera lo perdido.");
    fs::remove_all(directory);
}

}  // namespace
}  // namespace tessam
