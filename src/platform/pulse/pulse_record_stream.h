#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <pulse/pulseaudio.h>

#include "platform/pulse/pulse_context.h"

namespace tessam {

// One recording as 48 kHz stereo float, each chunk stamped with the host
// time of its first frame (arrival time less the recording's latency).
// Consecutive chunks continue each other's stamps exactly unless the
// recording jumped (a gap, or the stamp drifted by more than 20 ms).
// Made, used and destroyed with the loop's lock held; the handlers run on the
// loop's thread.
class PulseRecordStream {
public:
    using ChunkHandler = std::function<void(const float* samples, size_t frames, double hostTime)>;
    using EndHandler = std::function<void()>;

    enum class State { connecting, ready, ended };

    // Records `device` (a source name); with `monitoredInput` set, only what
    // that sink input plays (`device` is then its sink's monitor source).
    // `fragment` is the wanted chunk length in seconds. `onEnd` runs when
    // the stream fails or the server removes it; it must not destroy the
    // stream (let it go later, outside the stream's callbacks).
    PulseRecordStream(PulseContext& context, const std::string& name, const std::string& device,
                      uint32_t monitoredInput, double fragment, ChunkHandler onChunk, EndHandler onEnd);
    ~PulseRecordStream();
    PulseRecordStream(const PulseRecordStream&) = delete;
    PulseRecordStream& operator=(const PulseRecordStream&) = delete;

    State state() const { return state_; }
    // Why the stream could not be made or ended, in Spanish.
    std::string failure() const;

private:
    static void onState(pa_stream* stream, void* self);
    static void onRead(pa_stream* stream, size_t bytes, void* self);
    void read();
    double latency();

    PulseContext& context_;
    pa_stream* stream_ = nullptr;
    double fragment_;
    ChunkHandler onChunk_;
    EndHandler onEnd_;
    State state_ = State::connecting;
    int error_ = PA_OK;
    bool positioned_ = false;
    int64_t next_ = 0;  // frame position (host time × 48,000) after the last chunk
};

}  // namespace tessam
