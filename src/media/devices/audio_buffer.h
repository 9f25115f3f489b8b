#pragma once

#include <cstddef>
#include <vector>

namespace tessam {

// Sound as the pipeline carries it: 48,000 frames a second, two channels,
// 32-bit float, interleaved (left, right).
struct AudioBuffer {
    static constexpr int sampleRate = 48000;
    static constexpr int channels = 2;
    // Largest buffer a capturer delivers (the largest canonical payload).
    static constexpr size_t maxFrames = 8192;

    double hostTime = 0;         // host time of the first frame, seconds of recordingHostTime()
    std::vector<float> samples;  // 2 × frames values

    size_t frames() const { return samples.size() / channels; }
    double duration() const { return double(frames()) / sampleRate; }
};

}  // namespace tessam
