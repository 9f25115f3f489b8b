// The recorder's processor time per second of recording while a 1080p share
// comes in at 25 frames a second as H.264 (decoding plus encoding the movie)
// with its programme sound and a voice. The clock is stepped by hand, so
// the recorder works as fast as it can and the processor time of the whole
// process, all threads, is what one recorded second costs.
//   bench_recording --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <time.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <vector>

#include "media/h264_live_encoder.h"
#include "media/synthetic_frames.h"
#include "recording/folder_recorder.h"

namespace tessam {
namespace {

namespace fs = std::filesystem;

constexpr int width = 1920;
constexpr int height = 1080;
constexpr int seconds = 4;

double processSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Two seconds of a desktop where a window scrolls, as the sharer sends it.
const std::vector<Bytes>& payloads() {
    static const std::vector<Bytes> all = [] {
        std::vector<Bytes> out;
        H264LiveEncoder encoder;
        const VideoFrame desktop = synthetic::syntheticFrame(width, height, 0);
        for (int i = 0; i < 50; ++i) {
            VideoFrame frame = VideoFrame::allocate(width, height);
            const VideoFrame moving = synthetic::syntheticFrame(width, height, i);
            for (int y = 0; y < height; ++y) {
                std::copy_n(desktop.row(y), 4 * width, frame.row(y));
                if (y >= 300 && y < 800) std::copy_n(moving.row(y) + 4 * 400, 4 * 800, frame.row(y) + 4 * 400);
            }
            if (i == 0) encoder.requestKeyframe();
            if (auto payload = encoder.encode(frame, 0, CaptureQuality::sharp, 1.0)) out.push_back(std::move(*payload));
        }
        return out;
    }();
    return all;
}

void BM_Recording1080pShare(benchmark::State& state) {
    const auto& video = payloads();
    const Bytes sound(1920 * 8, 0);
    const fs::path root = fs::temp_directory_path() / ("tessam-bench-recording-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    double cpu = 0;
    int runs = 0;
    for (auto _ : state) {
        auto clock = std::make_shared<std::atomic<double>>(1000.0);
        FolderRecorder::Settings settings;
        settings.folder = (root / ("run-" + std::to_string(runs))).string();
        settings.clock = [clock] { return clock->load(); };
        settings.tickInterval = 0;
        const double before = processSeconds();
        auto recorder = FolderRecorder::create(settings);
        for (int k = 0; k < seconds * FolderRecorder::fps; ++k) {
            const double pts = 1000.0 + k * 0.04;
            clock->store(pts);
            recorder->ingest(Packet(PacketKind::video, pts, SharedBytes(video[std::size_t(k) % video.size()])),
                             SessionRecorder::Lane::screen);
            recorder->ingest(Packet(PacketKind::program, pts, SharedBytes(sound)), SessionRecorder::Lane::screen);
            recorder->ingest(Packet(PacketKind::voice, pts, SharedBytes(sound)), SessionRecorder::Lane::localVoice);
            // Keeps the packets within the recorder's queue limit.
            if (k % 25 == 24) recorder->waitIdle();
        }
        std::promise<void> done;
        recorder->finish([&](const std::string&, bool) { done.set_value(); });
        done.get_future().wait();
        cpu += processSeconds() - before;
        ++runs;
        fs::remove_all(settings.folder);
    }
    fs::remove_all(root);
    state.counters["cpu_s_per_recorded_s"] = cpu / (double(runs) * seconds);
}
BENCHMARK(BM_Recording1080pShare)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace tessam
