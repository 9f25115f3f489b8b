// A running screen share, measured end to end on a 1920 × 1080 X display
// and the default sound server (run inside scripts/with-test-services):
//
// - BM_CaptureToPicture/lan, /internet: two controllers in one process over
//   a LAN link on 127.0.0.1, then over an internet link (five peer
//   connections on loopback, met through the test rendezvous service); the
//   host shares the display while a moving picture is drawn on it. For each
//   step of the picture, the time from the first capture that shows it to the
//   guest's play-out handing it over for display, less the chosen playback
//   buffer (80 ms). Counters: median, 90th and 99th percentile, ms, and the
//   process's peak resident memory with both ends of the session in it. The
//   play-out clock starts from the first frame, so the median follows how
//   long the first (key)frame took to capture, encode and travel, which varies
//   from run to run; link_ms and link_p99_ms are the link's own share, from
//   the host handing a frame to the link to the guest's controller having it.
// - BM_ShareCpu/<preset>/<h264>: the screen source alone with system sound,
//   while the picture moves: CPU time of the process per second of sharing,
//   without the drawing, and the frames and bit rate it sent.
//
// Pin it to two cores to match the targets:  taskset -c 0,1 bench_controller_media
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "media/screen_source.h"
#include "platform/pulse/pulse_audio_player.h"
#include "platform/pulse/pulse_system_sound_capturer.h"
#include "platform/x11/x11_screen_service.h"
#include "support/internet_computers.h"
#include "support/pattern_screen.h"
#include "support/two_computers.h"

namespace tessam {
namespace {

using namespace std::chrono_literals;
using test::PatternScreen;

double processCpu() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double threadCpu() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The process's resident-memory high-water mark (VmHWM), in MB.
double peakResidentMegabytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024;
    }
    return 0;
}

double percentile(std::vector<double> values, double share) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(share * double(values.size())))];
}

// Draws one step of the pattern every `interval` until stopped; knows the
// CPU time it spent doing so.
class Animation {
public:
    Animation(PatternScreen& screen, std::chrono::milliseconds interval) {
        thread_ = std::thread([this, &screen, interval] {
            const double start = threadCpu();
            for (int n = 1; !stop_; ++n) {
                screen.show(n);
                std::this_thread::sleep_for(interval);
            }
            cpu_ = threadCpu() - start;
        });
    }
    double stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        return cpu_;
    }
    ~Animation() { stop(); }

private:
    std::atomic<bool> stop_{false};
    double cpu_ = 0;
    std::thread thread_;
};

std::unique_ptr<PatternScreen> openPattern(benchmark::State& state) {
    const char* display = std::getenv("DISPLAY");
    try {
        return std::make_unique<PatternScreen>(display ? display : "");
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
        return nullptr;
    }
}

// Capture times of each step of the pattern, read from the captured pixels.
class StepClock {
public:
    void captured(const ScreenFrame& frame) {
        if (frame.status != ScreenFrameStatus::complete) return;
        auto step = PatternScreen::readIndex(
            VideoFrame::borrow(frame.pixels, int(frame.width), int(frame.height), frame.stride));
        if (!step) return;
        std::lock_guard lock(mutex_);
        captured_.try_emplace(*step, frame.hostTime);
    }
    void shown(const VideoFrame& frame, double now, double buffer) {
        auto step = PatternScreen::readIndex(frame);
        if (!step) return;
        std::lock_guard lock(mutex_);
        auto capture = captured_.find(*step);
        if (capture == captured_.end() || !seen_.insert(*step).second) return;
        latencies_.push_back(now - capture->second - buffer);
    }
    std::vector<double> latencies() {
        std::lock_guard lock(mutex_);
        return latencies_;
    }

private:
    std::mutex mutex_;
    std::map<int, double> captured_;
    std::set<int> seen_;
    std::vector<double> latencies_;
};

// When each media packet passed a controller's recording tap, against its
// capture time: on the host as it is handed to the link, on the guest as it
// arrives from the link.
class ArrivalLog final : public SessionRecorder {
public:
    void ingest(const Packet& packet, Lane) override {
        const double now = recordingHostTime();
        std::lock_guard lock(mutex_);
        (packet.kind == PacketKind::video ? video_ : program_).push_back(now - packet.pts);
        if (packet.kind == PacketKind::video) videoTimes_.try_emplace(packet.pts, now);
    }
    // The time each video frame spent between the host's tap and this one.
    std::vector<double> videoSince(ArrivalLog& host) {
        std::scoped_lock lock(mutex_, host.mutex_);
        std::vector<double> delays;
        for (const auto& [pts, arrived] : videoTimes_) {
            auto sent = host.videoTimes_.find(pts);
            if (sent != host.videoTimes_.end()) delays.push_back(arrived - sent->second);
        }
        return delays;
    }
    void finish(Finished done) override { done("", true); }
    std::vector<double> video() {
        std::lock_guard lock(mutex_);
        return video_;
    }
    std::vector<double> program() {
        std::lock_guard lock(mutex_);
        return program_;
    }

private:
    std::mutex mutex_;
    std::vector<double> video_;
    std::vector<double> program_;
    std::map<double, double> videoTimes_;
};

// The X11 screens, with every frame's step noted as it is captured.
class TimedScreens final : public ScreenService {
public:
    TimedScreens(std::shared_ptr<ScreenService> inner, std::shared_ptr<StepClock> clock)
        : inner_(std::move(inner)), clock_(std::move(clock)) {}
    std::vector<DisplayInfo> displays() override { return inner_->displays(); }
    std::optional<DisplayInfo> display(uint32_t id) override { return inner_->display(id); }
    std::optional<PointerLocation> pointerLocation() override { return inner_->pointerLocation(); }
    std::shared_ptr<ScreenCapturer> makeCapturer() override {
        return std::make_shared<Capturer>(inner_->makeCapturer(), clock_);
    }

private:
    class Capturer final : public ScreenCapturer {
    public:
        Capturer(std::shared_ptr<ScreenCapturer> inner, std::shared_ptr<StepClock> clock)
            : inner_(std::move(inner)), clock_(std::move(clock)) {}
        void start(uint32_t id, const ScreenCaptureSettings& settings, SerialQueue queue, FrameHandler onFrame,
                   ErrorHandler onError) override {
            inner_->start(id, settings, queue,
                          [clock = clock_, onFrame = std::move(onFrame)](const ScreenFrame& frame) {
                              clock->captured(frame);
                              onFrame(frame);
                          },
                          std::move(onError));
        }
        void update(const ScreenCaptureSettings& settings) override { inner_->update(settings); }
        void stop() override { inner_->stop(); }

    private:
        std::shared_ptr<ScreenCapturer> inner_;
        std::shared_ptr<StepClock> clock_;
    };

    std::shared_ptr<ScreenService> inner_;
    std::shared_ptr<StepClock> clock_;
};

// The real play-out, with the moment each picture is handed over noted.
class TimedPlayout final : public MediaReceiverPort, public std::enable_shared_from_this<TimedPlayout> {
public:
    static std::shared_ptr<TimedPlayout> create(std::shared_ptr<MediaReceiverPort> inner,
                                                std::shared_ptr<StepClock> clock, double buffer) {
        auto playout = std::shared_ptr<TimedPlayout>(new TimedPlayout(std::move(inner)));
        std::weak_ptr<TimedPlayout> weak = playout;
        auto& port = *playout->inner_;
        port.onImage = [weak, clock = std::move(clock), buffer](const VideoFrame& frame) {
            clock->shown(frame, recordingHostTime(), buffer);
            if (auto self = weak.lock(); self && self->onImage) self->onImage(frame);
        };
        port.onError = [weak](const std::string& message) {
            if (auto self = weak.lock(); self && self->onError) self->onError(message);
        };
        port.onStats = [weak](std::uint64_t video, std::uint64_t program, std::uint64_t voice) {
            if (auto self = weak.lock(); self && self->onStats) self->onStats(video, program, voice);
        };
        port.onStatus = [weak](const std::string& message) {
            if (auto self = weak.lock(); self && self->onStatus) self->onStatus(message);
        };
        return playout;
    }
    void receive(const Packet& packet) override { inner_->receive(packet); }
    void configure(double jitter, double offset, float program, float voice) override {
        inner_->configure(jitter, offset, program, voice);
    }
    void resetTiming() override { inner_->resetTiming(); }
    void stop() override { inner_->stop(); }

private:
    explicit TimedPlayout(std::shared_ptr<MediaReceiverPort> inner) : inner_(std::move(inner)) {}
    std::shared_ptr<MediaReceiverPort> inner_;
};

void BM_CaptureToPicture(benchmark::State& state, bool internet) {
    auto pattern = openPattern(state);
    if (!pattern) return;
    pattern->warpPointer(PatternScreen::width - 1, PatternScreen::height - 1);
    auto steps = std::make_shared<StepClock>();
    auto screens = std::make_shared<TimedScreens>(std::make_shared<X11ScreenService>(), steps);
    constexpr double buffer = 0.080;  // the controller's playback buffer at start

    for (auto _ : state) {
        // The same share over either link; only how the two meet differs.
        std::unique_ptr<test::InternetComputers> overInternet;
        std::unique_ptr<test::TwoComputers> overLan;
        if (internet) {
            overInternet = std::make_unique<test::InternetComputers>(screens);
        } else {
            overLan = std::make_unique<test::TwoComputers>(screens);
        }
        auto& computers = internet ? overInternet->computers : *overLan;
        auto& host = computers.host;
        auto& guest = computers.guest;
        for (auto* rig : {&host, &guest}) {
            rig->realReceivers = [steps]() -> std::shared_ptr<MediaReceiverPort> {
                return TimedPlayout::create(
                    test::TwoComputers::playout([]() -> std::shared_ptr<AudioPlayer> { return PulseAudioPlayer::create(); }),
                    steps, buffer);
            };
        }
        if (!(internet ? overInternet->start(60) : computers.start(10))) {
            state.SkipWithError("the controllers do not listen");
            return;
        }
        auto& h = *host.tessam;
        auto& g = *guest.tessam;
        g.setTarget(h.shareText());
        g.call();
        if (!host.waitFor([&] { return h.requestPending(); }, 10)) {
            state.SkipWithError("the call does not arrive");
            return;
        }
        auto handedOver = std::make_shared<ArrivalLog>();
        auto arrivals = std::make_shared<ArrivalLog>();
        h.recordingTap().set(handedOver);
        g.recordingTap().set(arrivals);
        h.accept();
        if (!host.waitFor([&] { return h.activeQuality().has_value() && g.connected(); }, 20)) {
            state.SkipWithError("the share does not start");
            return;
        }
        {
            Animation animation(*pattern, 40ms);
            host.waitFor([] { return false; }, 8.0);
            animation.stop();
        }
        const auto latencies = steps->latencies();
        g.disconnect(QStringLiteral("Sesión detenida."));
        host.waitFor([&] { return !h.active(); }, 10);
        if (latencies.size() < 20) {
            state.SkipWithError("too few pictures arrived");
            return;
        }
        state.counters["median_ms"] = percentile(latencies, 0.5) * 1000;
        state.counters["p90_ms"] = percentile(latencies, 0.9) * 1000;
        state.counters["p99_ms"] = percentile(latencies, 0.99) * 1000;
        state.counters["pictures"] = double(latencies.size());
        // Host and guest of a 1080p session together, in this one process.
        state.counters["peak_rss_mb"] = peakResidentMegabytes();
        // What the picture's time is made of: how long frames and sound take
        // to reach the guest (the play-out clock starts from the first of them).
        state.counters["video_arrival_ms"] = percentile(arrivals->video(), 0.5) * 1000;
        state.counters["sound_arrival_ms"] = percentile(arrivals->program(), 0.5) * 1000;
        if (!arrivals->video().empty()) state.counters["first_video_arrival_ms"] = arrivals->video().front() * 1000;
        // The link's own share: from the host's hand-over to the guest's controller.
        const auto link = arrivals->videoSince(*handedOver);
        state.counters["link_ms"] = percentile(link, 0.5) * 1000;
        state.counters["link_p99_ms"] = percentile(link, 0.99) * 1000;
        state.SetIterationTime(percentile(latencies, 0.5));
    }
}
BENCHMARK_CAPTURE(BM_CaptureToPicture, lan, false)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CaptureToPicture, internet, true)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ShareCpu(benchmark::State& state) {
    const auto quality = allCaptureQualities[std::size_t(state.range(0))];
    const bool h264 = state.range(1) != 0;
    state.SetLabel(std::string(rawValue(quality)) + (h264 ? " H.264" : " JPEG"));
    auto pattern = openPattern(state);
    if (!pattern) return;
    pattern->warpPointer(PatternScreen::width - 1, PatternScreen::height - 1);
    auto screens = std::make_shared<X11ScreenService>();
    constexpr double seconds = 4.0;

    for (auto _ : state) {
        auto source = ScreenSource::create(screens, PulseSystemSoundCapturer::create());
        std::atomic<std::uint64_t> frames{0}, bytes{0};
        source->onPacket = [&](const Packet& packet) {
            if (packet.kind != PacketKind::video) return;
            ++frames;
            bytes += packet.payload.size();
        };
        source->setH264Enabled(h264);
        try {
            source->start(*screens->display(0), quality, true);
        } catch (const std::exception& error) {
            state.SkipWithError(error.what());
            return;
        }
        Animation animation(*pattern, 40ms);
        std::this_thread::sleep_for(1s);  // past the first keyframe and the start
        const std::uint64_t frames0 = frames, bytes0 = bytes;
        const double cpu0 = processCpu();
        const auto wall0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        const double cpu = processCpu() - cpu0;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        const double drawing = animation.stop();
        source->stop();
        // The drawing thread's whole run, scaled to the measured stretch.
        const double drawn = drawing * wall / (wall + 1.0);
        state.SetIterationTime(wall);
        state.counters["cpu_ms_per_s"] = (cpu - drawn) / wall * 1000;
        state.counters["fps"] = double(frames - frames0) / wall;
        state.counters["kbit_per_s"] = double(bytes - bytes0) * 8 / wall / 1000;
    }
}
BENCHMARK(BM_ShareCpu)
    ->ArgsProduct({{0, 1, 2, 3}, {1, 0}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
}  // namespace tessam
