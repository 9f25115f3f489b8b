#pragma once

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "platform/pulse/pulse_context.h"
#include "platform/pulse/pulse_record_stream.h"

namespace tessam::test {

// Amplitude of the `frequency` component of a mono signal (Goertzel): a sine
// of amplitude A reads about A.
inline double toneAmplitude(const std::vector<float>& signal, double frequency, double rate = 48000) {
    if (signal.empty()) return 0;
    const double w = 2 * M_PI * frequency / rate;
    const double coefficient = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (float x : signal) {
        const double s0 = x + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    return 2 * std::sqrt(std::max(power, 0.0)) / double(signal.size());
}

// The typical level of the `frequency` component, read 20 ms at a time (the
// median over the windows): sound played in pieces with jumps between them,
// as a receiver plays it after starting its clock over, reads at the level
// of its pieces.
inline double toneLevel(const std::vector<float>& signal, double frequency, double rate = 48000) {
    const auto window = std::size_t(rate / 50);
    std::vector<double> levels;
    for (std::size_t at = 0; at + window <= signal.size(); at += window) {
        levels.push_back(toneAmplitude(std::vector<float>(signal.begin() + std::ptrdiff_t(at),
                                                          signal.begin() + std::ptrdiff_t(at + window)),
                                       frequency, rate));
    }
    if (levels.empty()) return 0;
    std::nth_element(levels.begin(), levels.begin() + std::ptrdiff_t(levels.size() / 2), levels.end());
    return levels[levels.size() / 2];
}

inline std::vector<float> tone(double frequency, double amplitude, size_t frames, double phaseFrames = 0) {
    std::vector<float> samples(frames * 2);
    for (size_t i = 0; i < frames; ++i) {
        const float v = float(amplitude * std::sin(2 * M_PI * frequency * (double(i) + phaseFrames) / 48000));
        samples[2 * i] = samples[2 * i + 1] = v;
    }
    return samples;
}

// A 16-bit stereo WAV file of a sine tone, for paplay.
inline void writeToneWav(const std::string& path, double frequency, double seconds) {
    const uint32_t frames = uint32_t(seconds * 48000);
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    u32(36 + frames * 4);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(2);
    u32(48000);
    u32(48000 * 4);
    u16(4);
    u16(16);
    out.write("data", 4);
    u32(frames * 4);
    for (uint32_t i = 0; i < frames; ++i) {
        const auto v = int16_t(std::lround(0.5 * 32767 * std::sin(2 * M_PI * frequency * i / 48000)));
        u16(uint16_t(v));
        u16(uint16_t(v));
    }
}

// Records a source of a server (e.g. a sink's monitor) with host time stamps.
class MonitorRecorder {
public:
    MonitorRecorder(const std::string& server, const std::string& source)
        : context_(PulseContext::connect(server)) {
        PulseContext::Lock lock(*context_);
        stream_ = std::make_unique<PulseRecordStream>(
            *context_, "test recorder", source, PA_INVALID_INDEX, 0.01,
            [this](const float* samples, size_t frames, double hostTime) {
                std::lock_guard guard(mutex_);
                if (left_.empty()) start_ = hostTime;
                // Gaps in the stamps become silence, so index ↔ time stays exact.
                const double expected = start_ + double(left_.size()) / 48000;
                if (hostTime > expected + 0.001) left_.resize(left_.size() + size_t((hostTime - expected) * 48000), 0);
                for (size_t i = 0; i < frames; ++i) left_.push_back(samples[2 * i]);
                changed_.notify_all();
            },
            [] {});
        context_->wait([&] { return stream_->state() != PulseRecordStream::State::connecting; }, 5);
    }
    ~MonitorRecorder() {
        PulseContext::Lock lock(*context_);
        stream_.reset();
    }

    bool ready() const { return stream_->state() == PulseRecordStream::State::ready; }

    // Waits until the recording reaches `hostTime` (or 5 s pass).
    void waitUntil(double hostTime) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(5),
                          [&] { return !left_.empty() && start_ + double(left_.size()) / 48000 >= hostTime; });
    }

    // Host times where the signal first rises above `threshold` after at
    // least `quiet` seconds below it.
    std::vector<double> onsets(float threshold, double quiet = 0.05) {
        std::lock_guard lock(mutex_);
        std::vector<double> result;
        size_t lastLoud = 0;
        bool any = false;
        for (size_t i = 0; i < left_.size(); ++i) {
            if (std::fabs(left_[i]) <= threshold) continue;
            if (!any || double(i - lastLoud) / 48000 > quiet) result.push_back(start_ + double(i) / 48000);
            any = true;
            lastLoud = i;
        }
        return result;
    }

    // The recorded left channel from `from` for `seconds`.
    std::vector<float> slice(double from, double seconds) {
        std::lock_guard lock(mutex_);
        std::vector<float> out;
        const double offset = (from - start_) * 48000;
        if (offset < 0) return out;
        for (size_t i = size_t(offset); i < left_.size() && out.size() < size_t(seconds * 48000); ++i) out.push_back(left_[i]);
        return out;
    }

private:
    std::unique_ptr<PulseContext> context_;
    std::unique_ptr<PulseRecordStream> stream_;
    std::mutex mutex_;
    std::condition_variable changed_;
    double start_ = 0;
    std::vector<float> left_;
};

}  // namespace tessam::test
