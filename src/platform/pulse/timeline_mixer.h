#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "media/devices/audio_buffer.h"

namespace tessam {

// Mixes several recordings that each carry their own host time stamps into
// one stream of buffers on the host clock: the sound of every other program,
// one recording per program. Output for a moment is released once every
// recording still delivering has passed it, or `holdBack` seconds after it at
// the latest. Moments nobody delivered sound for are left out, not filled
// with silence.
class TimelineMixer {
public:
    explicit TimelineMixer(double holdBack = 0.06, size_t maxBufferFrames = 960);

    // A chunk of recording `stream` whose first frame is at `hostTime`;
    // `now` is the host time of arrival. Parts already released are dropped.
    void add(uint32_t stream, const float* samples, size_t frames, double hostTime, double now);

    // The recording ended: it no longer holds back the output.
    void remove(uint32_t stream);

    // Released buffers in time order, each at most maxBufferFrames long.
    std::vector<AudioBuffer> drain(double now);

private:
    struct Stream {
        bool known = false;
        int64_t next = 0;        // frame after its last chunk
        double lastArrival = 0;
    };

    void release(int64_t upTo, std::vector<AudioBuffer>& out);

    double holdBack_;
    size_t maxBufferFrames_;
    std::map<uint32_t, Stream> streams_;
    bool started_ = false;
    int64_t base_ = 0;            // first frame not yet released
    std::vector<float> mix_;      // interleaved, from base_
    std::vector<uint8_t> touched_;
    std::vector<AudioBuffer> ready_;  // released early, handed out by the next drain
};

}  // namespace tessam
