/*
 * Adds chunks from several recordings into one window of frames that begins at base_, then cuts
 * the finished part into time-stamped buffers. add places a chunk by its host time and marks the
 * frames it touched, drain decides how far the output may go, and release hands out the marked
 * frames and moves base_ forward. Frames before base_ are gone, so sound that arrives late for
 * them is dropped.
 */
#include "platform/pulse/timeline_mixer.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tessam {

namespace {

constexpr int64_t rate = AudioBuffer::sampleRate;
// Chunks this close to where their recording left off continue it exactly.
constexpr int64_t joinFrames = 2;
// More unreleased time than this is never kept: a recording whose stamps leap
// ahead makes the mixer release and start over there.
constexpr int64_t maxSpan = 2 * rate;

int64_t toFrame(double hostTime) { return std::llround(hostTime * double(rate)); }

}  // namespace

TimelineMixer::TimelineMixer(double holdBack, size_t maxBufferFrames)
    : holdBack_(holdBack), maxBufferFrames_(std::max<size_t>(1, maxBufferFrames)) {}

void TimelineMixer::add(uint32_t stream, const float* samples, size_t frames, double hostTime, double now) {
    if (frames == 0 || !std::isfinite(hostTime)) return;
    Stream& s = streams_[stream];
    int64_t position = toFrame(hostTime);
    // If the last chunk ended at 4800 and this stamp rounds to 4801, the chunk is placed at 4800
    // and leaves no one-frame hole.
    if (s.known && std::llabs(position - s.next) <= joinFrames) position = s.next;
    s.known = true;
    s.next = position + int64_t(frames);
    s.lastArrival = now;

    if (!started_) {
        started_ = true;
        base_ = position;
    }
    int64_t first = std::max(position, base_);
    const int64_t end = position + int64_t(frames);
    if (end <= first) return;  // released already: too late
    if (end - base_ > maxSpan) {
        // Nothing is worth waiting for that far back.
        release(base_ + int64_t(touched_.size()), ready_);
        // Only after release, which derives its time stamps from the old base_.
        base_ = position;
        mix_.clear();
        touched_.clear();
        first = position;
    }
    const size_t needed = size_t(end - base_);
    if (touched_.size() < needed) {
        touched_.resize(needed, 0);
        mix_.resize(needed * 2, 0.0f);
    }
    for (int64_t f = first; f < end; ++f) {
        const size_t src = size_t(f - position) * 2;
        const size_t dst = size_t(f - base_);
        mix_[dst * 2] += samples[src];
        mix_[dst * 2 + 1] += samples[src + 1];
        touched_[dst] = 1;
    }
}

// Sound it already delivered stays in the mix; a later chunk under the same number starts afresh.
void TimelineMixer::remove(uint32_t stream) { streams_.erase(stream); }

std::vector<AudioBuffer> TimelineMixer::drain(double now) {
    std::vector<AudioBuffer> out = std::move(ready_);
    ready_.clear();
    if (!started_) return out;
    int64_t horizon = std::numeric_limits<int64_t>::max();
    bool waiting = false;
    for (const auto& [id, s] : streams_) {
        if (s.lastArrival >= now - holdBack_) {
            horizon = std::min(horizon, s.next);
            waiting = true;
        }
    }
    const int64_t latest = toFrame(now - holdBack_);
    // Goes as far as the slowest live recording, but at least to latest. At now = 10 s with a hold
    // of 0.06 s, latest is 477120: recordings at 479000 and 478500 give 478500, while one stuck at
    // 470000 is overruled and 477120 is used.
    horizon = waiting ? std::max(horizon, latest) : latest;
    release(horizon, out);
    return out;
}

void TimelineMixer::release(int64_t upTo, std::vector<AudioBuffer>& out) {
    if (upTo <= base_) return;
    const size_t count = size_t(std::min<int64_t>(upTo - base_, int64_t(touched_.size())));
    size_t i = 0;
    while (i < count) {
        // A gap ends the buffer before it, and the next buffer gets its own stamp.
        if (!touched_[i]) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < count && touched_[j] && j - i < maxBufferFrames_) ++j;
        AudioBuffer buffer;
        buffer.hostTime = double(base_ + int64_t(i)) / double(rate);
        buffer.samples.assign(mix_.begin() + std::ptrdiff_t(i * 2), mix_.begin() + std::ptrdiff_t(j * 2));
        for (float& v : buffer.samples) v = std::isfinite(v) ? std::clamp(v, -1.0f, 1.0f) : 0.0f;
        out.push_back(std::move(buffer));
        i = j;
    }
    touched_.erase(touched_.begin(), touched_.begin() + std::ptrdiff_t(count));
    mix_.erase(mix_.begin(), mix_.begin() + std::ptrdiff_t(count * 2));
    // May lie beyond the stored frames: the window is then empty, and add drops whatever still
    // comes for the skipped time.
    base_ = upTo;
}

}  // namespace tessam
