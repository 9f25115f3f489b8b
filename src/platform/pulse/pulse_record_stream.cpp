#include "platform/pulse/pulse_record_stream.h"

#include <cmath>
#include <cstdlib>

#include "base/clock.h"

namespace tessam {

namespace {

constexpr int rate = 48000;
constexpr int64_t driftFrames = rate / 50;  // 20 ms

}  // namespace

PulseRecordStream::PulseRecordStream(PulseContext& context, const std::string& name, const std::string& device,
                                     uint32_t monitoredInput, double fragment, ChunkHandler onChunk, EndHandler onEnd)
    : context_(context), fragment_(fragment), onChunk_(std::move(onChunk)), onEnd_(std::move(onEnd)) {
    const pa_sample_spec format{PA_SAMPLE_FLOAT32LE, rate, 2};
    pa_channel_map map;
    pa_channel_map_init_stereo(&map);
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, PulseContext::applicationName);
    stream_ = pa_stream_new_with_proplist(context_.context(), name.c_str(), &format, &map, properties);
    pa_proplist_free(properties);
    if (!stream_) {
        error_ = pa_context_errno(context_.context());
        state_ = State::ended;
        return;
    }
    pa_stream_set_state_callback(stream_, onState, this);
    pa_stream_set_read_callback(stream_, onRead, this);
    if (monitoredInput != PA_INVALID_INDEX) pa_stream_set_monitor_stream(stream_, monitoredInput);

    pa_buffer_attr attr{};
    attr.maxlength = uint32_t(-1);
    attr.fragsize = uint32_t(std::lround(fragment * rate)) * 8;
    attr.tlength = attr.prebuf = attr.minreq = uint32_t(-1);
    // A recording never moves by itself to another device: a vanished
    // microphone must not silently become some other input.
    const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
                                         PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream_, device.empty() ? nullptr : device.c_str(), &attr, flags) < 0) {
        error_ = pa_context_errno(context_.context());
        state_ = State::ended;
    }
}

PulseRecordStream::~PulseRecordStream() {
    if (!stream_) return;
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    if (pa_stream_get_state(stream_) == PA_STREAM_READY || pa_stream_get_state(stream_) == PA_STREAM_CREATING) {
        pa_stream_disconnect(stream_);
    }
    pa_stream_unref(stream_);
}

std::string PulseRecordStream::failure() const { return pa_strerror(error_ == PA_OK ? PA_ERR_UNKNOWN : error_); }

void PulseRecordStream::onState(pa_stream* stream, void* userdata) {
    auto* self = static_cast<PulseRecordStream*>(userdata);
    const auto state = pa_stream_get_state(stream);
    if (state == PA_STREAM_READY) {
        self->state_ = State::ready;
    } else if ((state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) && self->state_ != State::ended) {
        self->error_ = pa_context_errno(self->context_.context());
        self->state_ = State::ended;
        if (self->onEnd_) self->onEnd_();
    }
    self->context_.wake();
}

void PulseRecordStream::onRead(pa_stream*, size_t, void* userdata) { static_cast<PulseRecordStream*>(userdata)->read(); }

double PulseRecordStream::latency() {
    pa_usec_t usec = 0;
    int negative = 0;
    if (pa_stream_get_latency(stream_, &usec, &negative) != 0) return fragment_;
    const double seconds = double(usec) / PA_USEC_PER_SEC;
    return negative ? -seconds : seconds;
}

void PulseRecordStream::read() {
    for (;;) {
        const void* data = nullptr;
        size_t bytes = 0;
        if (pa_stream_peek(stream_, &data, &bytes) < 0 || bytes == 0) return;
        const size_t frames = bytes / 8;
        if (!data) {
            // A hole: the recording skips ahead; the next chunk starts afresh.
            positioned_ = false;
        } else if (frames > 0) {
            const double now = recordingHostTime();
            const int64_t measured = std::llround((now - latency()) * rate);
            if (!positioned_ || std::llabs(measured - next_) > driftFrames) next_ = measured;
            positioned_ = true;
            const double hostTime = double(next_) / rate;
            next_ += int64_t(frames);
            if (onChunk_) onChunk_(static_cast<const float*>(data), frames, hostTime);
        }
        pa_stream_drop(stream_);
    }
}

}  // namespace tessam
