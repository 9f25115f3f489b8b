#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace tessam {

// The scheduling half of the audio player, free of any sound server: buffers
// placed at frame positions of one output timeline (48 kHz stereo), per node,
// mixed on demand. Positions count frames since the output started.
class ScheduledMixer {
public:
    static constexpr int nodeCount = 2;
    // A buffer this close after its node's previous one joins it without a gap
    // (rounding of host times to frames).
    static constexpr int64_t joinFrames = 2;
    // A node whose queued sound would still be playing this long (5 ms)
    // after a new buffer's frame runs behind its times (its first buffers had
    // to wait, e.g. behind an output that had mixed ahead): it starts over at
    // the new buffer, dropping what it still holds from there on, instead of
    // staying that late for as long as its sound goes on.
    static constexpr int64_t behindFrames = 240;

    // Places interleaved stereo `samples` at `start`, but never before the
    // node's previous buffer ends (unless the node runs behind), nor before
    // the first frame not yet rendered. Returns the frame where it will start.
    int64_t schedule(int node, int64_t start, std::vector<float> samples);

    // Drops what the node has not yet rendered.
    void flush(int node);

    // Gain 0…1 for what is rendered from now on.
    void setVolume(int node, float volume);

    // Writes frames [rendered(), rendered() + frames) into `out` (2 × frames
    // values), silence where nothing plays, clamped to −1…1.
    void render(float* out, size_t frames);

    int64_t rendered() const { return rendered_; }
    size_t pendingBuffers() const;

private:
    struct Node;
    // Drops what `node` holds from frame `from` on.
    static void cut(Node& node, int64_t from);

    struct Scheduled {
        int64_t start;
        std::vector<float> samples;
        int64_t end() const { return start + int64_t(samples.size() / 2); }
    };
    struct Node {
        std::deque<Scheduled> buffers;
        float volume = 1.0f;
        bool hasEnd = false;
        int64_t end = 0;
    };

    std::array<Node, nodeCount> nodes_;
    int64_t rendered_ = 0;
};

}  // namespace tessam
