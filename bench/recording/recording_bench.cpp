// What recording costs:
//
// - BM_Recording1080pShare: the recorder's processor time per second of
//   recording while a 1080p share comes in at 25 frames a second as H.264
//   (decoding plus encoding the movie) with its programme sound and a voice.
//   The clock is stepped by hand, so the recorder works as fast as it can and
//   the processor time of the whole process, all threads, is what one
//   recorded second costs.
// - BM_LiveLatency/<recording>: two controllers in one process over a LAN link
//   on 127.0.0.1 share a 1920 × 1080 X display on which a moving picture is
//   drawn; for each step of the picture, the time from the first capture that
//   shows it to the guest's window getting it, less the playback buffer.
//   With 1 the guest records the session meanwhile, so the difference to 0 is
//   what the recorder adds to the live session. Run inside
//   scripts/with-test-services (it needs the display and a sound server).
//   bench_recording --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "media/h264_live_encoder.h"
#include "media/synthetic_frames.h"
#include "platform/pulse/pulse_audio_player.h"
#include "platform/x11/x11_screen_service.h"
#include "recording/folder_recorder.h"
#include "support/pattern_screen.h"
#include "support/two_computers.h"

namespace tessam {
namespace {

namespace fs = std::filesystem;

constexpr int width = 1920;
constexpr int height = 1080;
// Recorded length of one run on the stepped clock, and so the divisor of the CPU counter; it is
// not the time a run takes.
constexpr int seconds = 4;

double processSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Two seconds of a desktop where a window scrolls, as the sharer sends it.
const std::vector<Bytes>& payloads() {
    // Built once, on the first call. The benchmark makes that call before its loop, so encoding
    // these frames stays out of the measured processor time.
    static const std::vector<Bytes> all = [] {
        std::vector<Bytes> out;
        H264LiveEncoder encoder;
        const VideoFrame desktop = synthetic::syntheticFrame(width, height, 0);
        for (int i = 0; i < 50; ++i) {
            VideoFrame frame = VideoFrame::allocate(width, height);
            const VideoFrame moving = synthetic::syntheticFrame(width, height, i);
            for (int y = 0; y < height; ++y) {
                std::copy_n(desktop.row(y), 4 * width, frame.row(y));
                // Four bytes a pixel: the copy starts at byte 1600 and takes 3200, which is
                // columns 400 to 1199 of rows 300 to 799.
                if (y >= 300 && y < 800) std::copy_n(moving.row(y) + 4 * 400, 4 * 800, frame.row(y) + 4 * 400);
            }
            // Each run starts its recorder at the first payload and wraps back to it at the end of
            // the list, so decoding has to be able to begin there.
            if (i == 0) encoder.requestKeyframe();
            // A frame without a payload is left out, so the list can be shorter than 50; callers
            // wrap by its size.
            if (auto payload = encoder.encode(frame, 0, CaptureQuality::sharp, 1.0)) out.push_back(std::move(*payload));
        }
        return out;
    }();
    return all;
}

void BM_Recording1080pShare(benchmark::State& state) {
    const auto& video = payloads();
    const Bytes sound(1920 * 8, 0);
    // The process id keeps two benchmark processes apart; whatever an earlier process with the
    // same id left behind is removed first.
    const fs::path root = fs::temp_directory_path() / ("tessam-bench-recording-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    double cpu = 0;
    int runs = 0;
    for (auto _ : state) {
        // The settings' lambda shares ownership, so the clock lives as long as anyone holds that
        // function. It is atomic because the recorder may read it on another thread while this one
        // steps it.
        auto clock = std::make_shared<std::atomic<double>>(1000.0);
        FolderRecorder::Settings settings;
        settings.folder = (root / ("run-" + std::to_string(runs))).string();
        settings.clock = [clock] { return clock->load(); };
        settings.tickInterval = 0;
        // Taken before the recorder is created and read again once it has finished, so opening and
        // completing the movie count as well. Deleting the folder does not.
        const double before = processSeconds();
        auto recorder = FolderRecorder::create(settings);
        for (int k = 0; k < seconds * FolderRecorder::fps; ++k) {
            // The clock is moved to the packet's own time before the packet goes in: step 25 is
            // stamped 1001.0 and arrives when the clock says 1001.0.
            const double pts = 1000.0 + k * 0.04;
            clock->store(pts);
            recorder->ingest(Packet(PacketKind::video, pts, SharedBytes(video[std::size_t(k) % video.size()])),
                             SessionRecorder::Lane::screen);
            recorder->ingest(Packet(PacketKind::program, pts, SharedBytes(sound)), SessionRecorder::Lane::screen);
            recorder->ingest(Packet(PacketKind::voice, pts, SharedBytes(sound)), SessionRecorder::Lane::localVoice);
            // Keeps the packets within the recorder's queue limit.
            if (k % 25 == 24) recorder->waitIdle();
        }
        // finish() reports through a callback. Waiting for it here keeps the promise alive until
        // it is set and brings the closing work into the CPU figure.
        std::promise<void> done;
        recorder->finish([&](const std::string&, bool) { done.set_value(); });
        done.get_future().wait();
        cpu += processSeconds() - before;
        ++runs;
        fs::remove_all(settings.folder);
    }
    fs::remove_all(root);
    // Three runs of 4 seconds are 12 recorded seconds, so 6 seconds of processor time would read
    // as 0.5.
    state.counters["cpu_s_per_recorded_s"] = cpu / (double(runs) * seconds);
}
BENCHMARK(BM_Recording1080pShare)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

using test::PatternScreen;
using namespace std::chrono_literals;

// When each step of the pattern was first captured, and how long after that
// the guest's window got it.
class Steps {
public:
    void captured(const ScreenFrame& frame) {
        // Frames with another status are not counted as a capture of a step.
        if (frame.status != ScreenFrameStatus::complete) return;
        const auto step = PatternScreen::readIndex(
            VideoFrame::borrow(frame.pixels, int(frame.width), int(frame.height), frame.stride));
        if (!step) return;
        std::lock_guard lock(mutex_);
        // try_emplace keeps the first time. If step 7 is captured at 10.00 and again at 10.04, its
        // latency still counts from 10.00.
        capturedAt_.try_emplace(*step, frame.hostTime);
    }
    // Expects now on the same clock as the frames' hostTime, because the two are subtracted;
    // buffer is in seconds too.
    void shown(const QImage& image, double now, double buffer) {
        if (image.isNull()) return;
        const auto step = PatternScreen::readIndex(
            VideoFrame::borrow(image.constBits(), image.width(), image.height(), std::size_t(image.bytesPerLine())));
        if (!step) return;
        std::lock_guard lock(mutex_);
        const auto capture = capturedAt_.find(*step);
        // The order matters: a step is marked as seen only once its capture is known, so a picture
        // without a noted capture does not use the step up. Later pictures of a step already seen
        // are dropped, which leaves one latency per step.
        if (capture == capturedAt_.end() || !seen_.insert(*step).second) return;
        // Captured at 10.000 and shown at 10.110 with a buffer of 0.080 gives 0.030. The value
        // goes below zero if a picture arrives sooner than the buffer would explain.
        latencies_.push_back(now - capture->second - buffer);
    }
    std::vector<double> latencies() {
        std::lock_guard lock(mutex_);
        return latencies_;
    }

private:
    // Guards the three containers below: captured() is called from the capturer's frame handler
    // and shown() from the guest's image signal.
    std::mutex mutex_;
    std::map<int, double> capturedAt_;
    std::set<int> seen_;
    std::vector<double> latencies_;
};

// The X11 screens, each captured frame noted on its way.
class NotedScreens final : public ScreenService {
public:
    NotedScreens(std::shared_ptr<ScreenService> inner, std::shared_ptr<Steps> steps)
        : inner_(std::move(inner)), steps_(std::move(steps)) {}
    std::vector<DisplayInfo> displays() override { return inner_->displays(); }
    std::optional<DisplayInfo> display(uint32_t id) override { return inner_->display(id); }
    std::optional<PointerLocation> pointerLocation() override { return inner_->pointerLocation(); }
    // Each capturer is wrapped, and all of them note into the same Steps, so a capturer made anew
    // during the session continues the same record.
    std::shared_ptr<ScreenCapturer> makeCapturer() override {
        return std::make_shared<Capturer>(inner_->makeCapturer(), steps_);
    }

private:
    class Capturer final : public ScreenCapturer {
    public:
        Capturer(std::shared_ptr<ScreenCapturer> inner, std::shared_ptr<Steps> steps)
            : inner_(std::move(inner)), steps_(std::move(steps)) {}
        void start(uint32_t id, const ScreenCaptureSettings& settings, SerialQueue queue, FrameHandler onFrame,
                   ErrorHandler onError) override {
            // The lambda holds its own reference to the steps instead of this wrapper, so a late
            // frame does not depend on the wrapper still existing.
            inner_->start(id, settings, queue,
                          [steps = steps_, onFrame = std::move(onFrame)](const ScreenFrame& frame) {
                              // Noted before the frame is passed on, so the capture time is on
                              // record before the picture can reach the guest.
                              steps->captured(frame);
                              onFrame(frame);
                          },
                          std::move(onError));
        }
        void update(const ScreenCaptureSettings& settings) override { inner_->update(settings); }
        void stop() override { inner_->stop(); }

    private:
        std::shared_ptr<ScreenCapturer> inner_;
        std::shared_ptr<Steps> steps_;
    };

    std::shared_ptr<ScreenService> inner_;
    std::shared_ptr<Steps> steps_;
};

// The value at a given part of the sorted list, from a copy so that the caller's order stays. With
// 200 values, 0.9 picks index 180; 1.0 would give 200 and is held at 199, the largest. An empty
// list returns 0 early, before size() - 1 could wrap around.
double share(std::vector<double> values, double part) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(part * double(values.size())))];
}

void BM_LiveLatency(benchmark::State& state) {
    const bool recording = state.range(0) != 0;
    state.SetLabel(recording ? "the guest records" : "no recording");
    std::unique_ptr<PatternScreen> pattern;
    try {
        const char* display = std::getenv("DISPLAY");
        pattern = std::make_unique<PatternScreen>(display ? display : "");
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
        return;
    }
    pattern->warpPointer(PatternScreen::width - 1, PatternScreen::height - 1);
    // Shared by the capturing side and the handler of the guest's image signal; it outlives the
    // controllers made in the loop.
    auto steps = std::make_shared<Steps>();
    constexpr double buffer = 0.080;  // the controller's playback buffer at start
    const fs::path root = fs::temp_directory_path() / ("tessam-bench-live-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);

    for (auto _ : state) {
        test::TwoComputers computers(std::make_shared<NotedScreens>(std::make_shared<X11ScreenService>(), steps));
        // Both sides get receivers that play through the sound server, put in place before the
        // controllers start.
        for (auto* rig : {&computers.host, &computers.guest}) {
            rig->realReceivers = [] {
                return test::TwoComputers::playout([]() -> std::shared_ptr<AudioPlayer> { return PulseAudioPlayer::create(); });
            };
        }
        if (!computers.start(10)) {
            state.SkipWithError("the controllers do not listen");
            return;
        }
        auto& host = computers.host;
        auto& h = *host.tessam;
        auto& g = *computers.guest.tessam;
        // With g as the context object, the handler runs in g's thread and the connection ends
        // when g is destroyed.
        QObject::connect(&g, &Tessam::imageChanged, &g,
                         [&g, steps, buffer] { steps->shown(g.image(), recordingHostTime(), buffer); });
        g.setTarget(h.shareText());
        g.call();
        if (!host.waitFor([&] { return h.requestPending(); }, 10)) {
            state.SkipWithError("the call does not arrive");
            return;
        }
        h.accept();
        // Sharing and connection must both stand, and the guest must know its recording offset,
        // before any recording is asked for. The run without recording waits for the same, so both
        // start from the same state.
        if (!host.waitFor([&] { return h.activeQuality().has_value() && g.connected(); }, 20) ||
            !host.waitFor([&] { return g.remoteRecordingOffset().has_value(); }, 10)) {
            state.SkipWithError("the share does not start");
            return;
        }
        if (recording) {
            // The guest asks and names its folder, and the host answers after waiting for the
            // request's id. Drawing starts only once the guest reports an active recording, so the
            // recorder is already running for every step drawn below.
            g.requestRecording();
            g.recordInFolder(QString::fromStdString(root.string()));
            host.waitFor([&] { return !h.recordingRequestID().isEmpty(); }, 10);
            h.answerRecording(true);
            if (!host.waitFor([&] { return g.recordingActive(); }, 10)) {
                state.SkipWithError("the recording does not start");
                return;
            }
        }
        std::atomic<bool> stop{false};
        // Drawing has its own thread because this one is busy waiting below. The 40 ms pause
        // allows at most 25 steps a second, so about 250 in the ten seconds.
        std::thread drawing([&] {
            for (int n = 1; !stop; ++n) {
                pattern->show(n);
                std::this_thread::sleep_for(40ms);
            }
        });
        // The condition is never true, so this waits the full ten seconds while the session runs.
        host.waitFor([] { return false; }, 10.0);
        stop = true;
        // Joined before anything else: destroying a thread that is still joinable would end the
        // process.
        drawing.join();
        // Copied before the session is taken down, so pictures that arrive during the shutdown do
        // not count.
        const auto latencies = steps->latencies();
        // Read while the recorder is still attached, before stopRecording().
        const double encodedFrames = g.recordingActive()
            ? double(std::dynamic_pointer_cast<FolderRecorder>(g.recordingTap().recorder())->framesWritten())
            : 0;
        g.stopRecording(true);
        // The movie gets up to a minute to be completed before the guest disconnects and, after
        // the loop, the folder is deleted.
        host.waitFor([&] { return !g.recordingFinishing(); }, 60);
        g.disconnect(QStringLiteral("Sesión detenida."));
        host.waitFor([&] { return !h.active(); }, 10);
        // At most about 250 steps were drawn; with fewer than 50 of them the percentiles would say
        // little.
        if (latencies.size() < 50) {
            state.SkipWithError("too few pictures arrived");
            return;
        }
        state.counters["median_ms"] = share(latencies, 0.5) * 1000;
        state.counters["p90_ms"] = share(latencies, 0.9) * 1000;
        state.counters["worst_ms"] = share(latencies, 1.0) * 1000;
        state.counters["pictures"] = double(latencies.size());
        state.counters["movie_frames"] = encodedFrames;
        // The iteration's reported time is the median latency in seconds, not how long the session
        // took.
        state.SetIterationTime(share(latencies, 0.5));
    }
    fs::remove_all(root);
}
// One iteration is a whole session. It must stay at one as long as the steps are created outside
// the loop: drawing starts again at step 1, and steps already seen are ignored.
BENCHMARK(BM_LiveLatency)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessam
