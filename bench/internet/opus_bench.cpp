// One second of programme sound (a chord, stereo, in 10 ms capture packets)
// coded and decoded again, as the two ends of an internet session do; voice
// the same way for comparison. Reports the bytes sent per second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "internet/opus_audio_decoder.h"
#include "internet/opus_audio_encoder.h"
#include "internet/opus_test_sound.h"

namespace tessam {
namespace {

constexpr std::size_t chunk = 480;

// A chord with different voicing on each side, cut as a capture delivers it.
std::vector<Packet> oneSecond() {
    std::vector<Packet> out;
    for (std::size_t start = 0; start < 48'000; start += chunk) {
        std::vector<float> samples;
        for (std::size_t i = start; i < start + chunk; ++i) {
            const double t = double(i) / 48'000;
            const double a = std::sin(2 * std::numbers::pi * 220 * t), c = std::sin(2 * std::numbers::pi * 277.2 * t);
            const double e = std::sin(2 * std::numbers::pi * 329.6 * t);
            samples.push_back(float(0.3 * a + 0.2 * c));
            samples.push_back(float(0.2 * c + 0.3 * e));
        }
        out.emplace_back(PacketKind::program, double(start) / 48'000, SharedBytes(opustest::stereoPayload(samples)));
    }
    return out;
}

void codeOneSecond(benchmark::State& state, bool voice) {
    const std::vector<Packet> input = oneSecond();
    std::size_t bytes = 0;
    for (auto _ : state) {
        // Each second starts with fresh coders, made outside the measured time.
        state.PauseTiming();
        OpusAudioEncoder encoder(voice);
        OpusAudioDecoder decoder(voice);
        state.ResumeTiming();
        bytes = 0;
        for (const Packet& pcm : input) {
            for (const Packet& opus : encoder.encode(pcm)) {
                bytes += opus.payload.size();
                benchmark::DoNotOptimize(decoder.decode(opus));
            }
        }
    }
    state.counters["bytes_per_second"] = double(bytes);
}

void BM_ProgrammeSecond(benchmark::State& state) { codeOneSecond(state, false); }
void BM_VoiceSecond(benchmark::State& state) { codeOneSecond(state, true); }

BENCHMARK(BM_ProgrammeSecond)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VoiceSecond)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessam
