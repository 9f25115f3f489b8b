// The bilinear scaler on a 1920×1080 picture: down to the guest's default
// remote area, to a sending preset's size, and up. Counter: the process's
// CPU time per picture, over all its threads.
#include <benchmark/benchmark.h>

#include <time.h>

#include <vector>

#include "media/frame_scaler.h"
#include "media/synthetic_frames.h"

namespace tessam {
namespace {

double processCpu() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void BM_FrameScaler(benchmark::State& state) {
    // A few different pictures, so that the source comes from memory as it would.
    std::vector<VideoFrame> sources;
    for (int i = 0; i < 4; ++i) sources.push_back(synthetic::syntheticFrame(1920, 1080, i));
    FrameScaler scaler(state.range(2) == 1 ? FrameScaler::Threads::one : FrameScaler::Threads::two);
    int index = 0;
    const double cpu0 = processCpu();
    for (auto _ : state) {
        const VideoFrame out = scaler.scale(sources[std::size_t(index++ % 4)], int(state.range(0)), int(state.range(1)));
        benchmark::DoNotOptimize(out.pixels.get());
    }
    // Both threads of the scaler.
    state.counters["cpu_ms_per_picture"] = (processCpu() - cpu0) / double(state.iterations()) * 1000;
}

// Width, height, threads.
BENCHMARK(BM_FrameScaler)
    ->Args({850, 478, 1})
    ->Args({850, 478, 2})
    ->Args({1280, 720, 1})
    ->Args({1280, 720, 2})
    ->Args({2560, 1440, 2})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessam
