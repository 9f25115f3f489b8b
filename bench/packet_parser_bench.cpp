/*
 * Measures how fast the packet parser turns a byte stream back into packets, once with large video
 * packets and once with small control packets. Each benchmark encodes its stream before the timed
 * loop, then feeds the same bytes to one parser in 64 KiB slices, pass after pass. The stream
 * holds whole packets only, so a pass ends on a packet boundary and the next can start at offset 0
 * without resetting the parser.
 */
#include <benchmark/benchmark.h>

#include "wire/packet_parser.h"

namespace tessam {
namespace {

// 1 MB video frames arriving in 64 KiB reads, as a LAN connection delivers them.
void BM_VideoFramesIn64KiBReads(benchmark::State& state) {
    Bytes stream;
    for (int i = 0; i < 16; ++i) Packet(PacketKind::video, i / 30.0, SharedBytes(Bytes(1'000'000, std::uint8_t(i)))).encodeInto(stream);
    constexpr std::size_t readSize = 65'536;
    PacketParser parser;
    std::size_t frames = 0;
    for (auto _ : state) {
        for (std::size_t at = 0; at < stream.size(); at += readSize) {
            // The last read takes just what is left, so the view stays inside the stream.
            auto packets = parser.append(ByteView(stream.data() + at, std::min(readSize, stream.size() - at)));
            frames += packets.size();
            benchmark::DoNotOptimize(packets);
        }
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(stream.size()));
    // kIsRate divides the total by the measured time: packets per second.
    state.counters["frames"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_VideoFramesIn64KiBReads);

// A stream of small control frames (heartbeats, inputs, cursor states).
void BM_SmallControlFrames(benchmark::State& state) {
    Bytes stream;
    for (int i = 0; i < 4096; ++i)
        Packet(i % 2 ? PacketKind::input : PacketKind::cursorState, 0, SharedBytes(Bytes(80, 'x'))).encodeInto(stream);
    constexpr std::size_t readSize = 65'536;
    PacketParser parser;
    for (auto _ : state) {
        for (std::size_t at = 0; at < stream.size(); at += readSize) {
            auto packets = parser.append(ByteView(stream.data() + at, std::min(readSize, stream.size() - at)));
            benchmark::DoNotOptimize(packets);
        }
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * 4096);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(stream.size()));
}
BENCHMARK(BM_SmallControlFrames);

}  // namespace
}  // namespace tessam
