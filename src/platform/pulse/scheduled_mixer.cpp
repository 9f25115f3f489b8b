/*
 * Queues stereo buffers for a fixed set of nodes on one frame timeline and mixes them when output
 * is asked for. Each node's queue stays in time order: schedule appends at its back and render
 * consumes from its front. Both meet at rendered_, the first frame not yet mixed, before which
 * nothing can be placed. There is no locking here, so callers have to keep calls from overlapping.
 */
#include "platform/pulse/scheduled_mixer.h"

#include <algorithm>
#include <cmath>

namespace tessam {

int64_t ScheduledMixer::schedule(int node, int64_t start, std::vector<float> samples) {
    Node& n = nodes_[size_t(node)];
    const int64_t frames = int64_t(samples.size() / 2);
    samples.resize(size_t(frames) * 2);
    start = std::max(start, rendered_);
    // With a node ending at 1000, a buffer for 800 is only 200 frames late and is queued at 1000
    // below; one for 700 is 300 late, so the queue is cut back to 700 and it starts there.
    if (n.hasEnd && n.end - start > behindFrames) cut(n, start);
    // Follows the node's previous buffer, never overlapping it; a hair's gap closes.
    if (n.hasEnd && start - n.end <= joinFrames) start = std::max(n.end, rendered_);
    if (frames == 0) return start;
    n.buffers.push_back({start, std::move(samples)});
    n.hasEnd = true;
    n.end = start + frames;
    return start;
}

void ScheduledMixer::cut(Node& node, int64_t from) {
    while (!node.buffers.empty() && node.buffers.back().start >= from) node.buffers.pop_back();
    if (!node.buffers.empty() && node.buffers.back().end() > from) {
        Scheduled& last = node.buffers.back();
        last.samples.resize(size_t(from - last.start) * 2);
    }
    node.end = from;
}

void ScheduledMixer::flush(int node) {
    Node& n = nodes_[size_t(node)];
    n.buffers.clear();
    // Otherwise the next buffer would still be placed after the end of the sound just dropped.
    n.hasEnd = false;
}

void ScheduledMixer::setVolume(int node, float volume) {
    if (!std::isfinite(volume)) volume = 0.0f;
    nodes_[size_t(node)].volume = std::clamp(volume, 0.0f, 1.0f);
}

void ScheduledMixer::render(float* out, size_t frames) {
    std::fill(out, out + frames * 2, 0.0f);
    const int64_t from = rendered_;
    const int64_t to = from + int64_t(frames);
    for (Node& n : nodes_) {
        for (const Scheduled& b : n.buffers) {
            if (b.start >= to) break;  // buffers of a node are in time order
            const int64_t first = std::max(from, b.start);
            const int64_t last = std::min(to, b.end());
            for (int64_t f = first; f < last; ++f) {
                const size_t src = size_t(f - b.start) * 2;
                const size_t dst = size_t(f - from) * 2;
                out[dst] += b.samples[src] * n.volume;
                out[dst + 1] += b.samples[src + 1] * n.volume;
            }
        }
        while (!n.buffers.empty() && n.buffers.front().end() <= to) n.buffers.pop_front();
    }
    // Clamped only after all nodes are summed, so opposite signals can cancel first; a NaN or
    // infinity becomes silence.
    for (size_t i = 0; i < frames * 2; ++i) {
        const float v = out[i];
        out[i] = std::isfinite(v) ? std::clamp(v, -1.0f, 1.0f) : 0.0f;
    }
    rendered_ = to;
}

size_t ScheduledMixer::pendingBuffers() const {
    size_t total = 0;
    for (const Node& n : nodes_) total += n.buffers.size();
    return total;
}

}  // namespace tessam
