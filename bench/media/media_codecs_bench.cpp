// 1920 × 1080 screen-like frames through each encoder and the decoder, per
// preset (0 fluid, 1 balanced, 2 sharp, 3 turbo).
// Besides the mean, each run reports the median time per frame and the
// average payload size. Run it pinned to two cores to match the target:
//   taskset -c 0,1 bench_media_codecs
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "media/h264_live_encoder.h"
#include "media/live_video_decoder.h"
#include "media/live_video_encoder.h"
#include "media/synthetic_frames.h"

namespace tessam {
namespace {

constexpr int width = 1920;
constexpr int height = 1080;

const std::vector<VideoFrame>& frames() {
    static const std::vector<VideoFrame> all = [] {
        std::vector<VideoFrame> out;
        for (int i = 0; i < 50; ++i) out.push_back(synthetic::syntheticFrame(width, height, i));
        return out;
    }();
    return all;
}

// A still desktop where one 800 × 500 window scrolls: what a shared screen
// mostly looks like, as opposed to the full-motion frames above.
const std::vector<VideoFrame>& windowFrames() {
    static const std::vector<VideoFrame> all = [] {
        std::vector<VideoFrame> out;
        const VideoFrame desktop = synthetic::syntheticFrame(width, height, 0);
        for (int i = 0; i < 50; ++i) {
            VideoFrame frame = VideoFrame::allocate(width, height);
            const VideoFrame moving = synthetic::syntheticFrame(width, height, i);
            for (int y = 0; y < height; ++y) {
                const bool inWindow = y >= 300 && y < 800;
                std::copy_n(desktop.row(y), 4 * width, frame.row(y));
                if (inWindow) std::copy_n(moving.row(y) + 4 * 400, 4 * 800, frame.row(y) + 4 * 400);
            }
            out.push_back(frame);
        }
        return out;
    }();
    return all;
}

// Times one call per iteration; reports the median in ms and the mean payload size.
template <typename Step>
void timed(benchmark::State& state, Step step) {
    std::vector<double> times;
    double bytes = 0;
    std::size_t i = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const std::size_t size = step(i++);
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        bytes += double(size);
    }
    std::sort(times.begin(), times.end());
    state.counters["median_ms"] = times.empty() ? 0 : times[times.size() / 2];
    state.counters["bytes_per_frame"] = times.empty() ? 0 : bytes / double(times.size());
}

void H264Encode(benchmark::State& state) {
    const auto quality = CaptureQuality(state.range(0));
    state.SetLabel(std::string(rawValue(quality)));
    H264LiveEncoder encoder;
    timed(state, [&](std::size_t i) {
        const auto payload = encoder.encode(frames()[i % frames().size()], double(i) / 25, quality, 1.2);
        if (!payload) state.SkipWithError("no payload");
        return payload ? payload->size() : 0;
    });
}
BENCHMARK(H264Encode)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void H264EncodeWindow(benchmark::State& state) {
    const auto quality = CaptureQuality(state.range(0));
    state.SetLabel(std::string(rawValue(quality)));
    H264LiveEncoder encoder;
    timed(state, [&](std::size_t i) {
        const auto payload = encoder.encode(windowFrames()[i % windowFrames().size()], double(i) / 25, quality, 1.2);
        if (!payload) state.SkipWithError("no payload");
        return payload ? payload->size() : 0;
    });
}
BENCHMARK(H264EncodeWindow)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void JpegEncode(benchmark::State& state) {
    const auto quality = CaptureQuality(state.range(0));
    state.SetLabel(std::string(rawValue(quality)));
    LiveVideoEncoder encoder;
    timed(state, [&](std::size_t i) {
        // Far-apart times keep the turbo budget out of the measurement.
        const auto file = encoder.encode(frames()[i % frames().size()], quality, double(i) * 10);
        if (!file) state.SkipWithError("no payload");
        return file ? file->size() : 0;
    });
}
BENCHMARK(JpegEncode)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void H264Decode(benchmark::State& state) {
    const auto quality = CaptureQuality(state.range(0));
    state.SetLabel(std::string(rawValue(quality)));
    H264LiveEncoder encoder;
    std::vector<Bytes> payloads;
    for (std::size_t i = 0; i < frames().size(); ++i)
        payloads.push_back(*encoder.encode(frames()[i], double(i) / 25, quality, 1.2));
    LiveVideoDecoder decoder;
    // 50 frames: the stream wraps onto its first keyframe.
    timed(state, [&](std::size_t i) {
        const Bytes& payload = payloads[i % payloads.size()];
        if (!decoder.decode(payload)) state.SkipWithError("no picture");
        return payload.size();
    });
}
BENCHMARK(H264Decode)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void JpegDecode(benchmark::State& state) {
    const auto quality = CaptureQuality(state.range(0));
    state.SetLabel(std::string(rawValue(quality)));
    LiveVideoEncoder encoder;
    std::vector<Bytes> files;
    for (std::size_t i = 0; i < 8; ++i) files.push_back(*encoder.encode(frames()[i], quality, double(i) * 10));
    LiveVideoDecoder decoder;
    timed(state, [&](std::size_t i) {
        const Bytes& file = files[i % files.size()];
        if (!decoder.decode(file)) state.SkipWithError("no picture");
        return file.size();
    });
}
BENCHMARK(JpegDecode)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
}  // namespace tessam
