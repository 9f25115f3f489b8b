#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <pulse/pulseaudio.h>

#include "platform/pulse/pulse_context.h"

namespace tessam {

// One recording as 48 kHz stereo float, each chunk stamped with the host
// time of its first frame as the server's timing report places it: when it
// was captured, or for a monitor, when its sink plays it. Consecutive chunks
// continue each other's stamps exactly unless the recording jumped (a hole,
// sound that resumed after a pause, or a stamp that drifted by more than
// 20 ms). Where the stamps start again, the sound waits for a report the
// server made after it arrived (a round trip to the server): an older one
// describes the recording before it ran and places the sound too early.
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
    static void onTiming(pa_stream* stream, void* self);
    void read();
    void take(const float* samples, size_t frames, double now);
    // Holds sound until a new timing report places it.
    void hold(const float* samples, size_t frames, double now);
    void releaseHeld(double now);
    // Host time of the frame `behind` frames before the read index, from a
    // report made since the stamps last started again; none without one.
    std::optional<double> frameTime(size_t behind, double now) const;

    PulseContext& context_;
    pa_stream* stream_ = nullptr;
    double fragment_;
    ChunkHandler onChunk_;
    EndHandler onEnd_;
    State state_ = State::connecting;
    int error_ = PA_OK;
    bool positioned_ = false;
    bool continuous_ = false;  // next_ still follows the sound (no hole since)
    int64_t next_ = 0;         // frame position (host time × 48,000) after the last chunk
    double lastArrival_ = 0;
    timeval since_{};          // wall time from which timing reports count
    std::vector<float> held_;
    double heldSince_ = 0;
};

}  // namespace tessam
