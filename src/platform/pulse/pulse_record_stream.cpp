#include "platform/pulse/pulse_record_stream.h"

#include <cmath>
#include <cstdlib>

#include "base/clock.h"
#include "platform/pulse/pulse_failure.h"

namespace tessam {

namespace {

constexpr int rate = 48000;
constexpr double bytesPerSecond = rate * 8.0;
constexpr int64_t driftFrames = rate / 50;  // 20 ms
// Chunks come every fragment; a longer silence means the sound paused (a
// program stopped playing), and what follows starts anew.
constexpr double pauseFragments = 3;
// Sound the server sends no timing for gets through after this long all the
// same, stamped when it arrived: never earlier than it can have been captured.
constexpr double holdLimit = 0.2;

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
    pa_stream_set_latency_update_callback(stream_, onTiming, this);
    if (monitoredInput != PA_INVALID_INDEX) pa_stream_set_monitor_stream(stream_, monitoredInput);

    pa_buffer_attr attr{};
    attr.maxlength = uint32_t(-1);
    attr.fragsize = uint32_t(std::lround(fragment * rate)) * 8;
    attr.tlength = attr.prebuf = attr.minreq = uint32_t(-1);
    // A recording never moves by itself to another device: a vanished
    // microphone must not silently become some other input. The stamps come
    // from the server's timing reports themselves: libpulse's interpolation
    // starts from the report made before any sound and, kept monotonic,
    // places the first second of a monitor's sound up to its sink's latency
    // too early.
    const auto flags =
        pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream_, device.empty() ? nullptr : device.c_str(), &attr, flags) < 0) {
        error_ = pa_context_errno(context_.context());
        state_ = State::ended;
    }
}

PulseRecordStream::~PulseRecordStream() {
    if (!stream_) return;
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_latency_update_callback(stream_, nullptr, nullptr);
    if (pa_stream_get_state(stream_) == PA_STREAM_READY || pa_stream_get_state(stream_) == PA_STREAM_CREATING) {
        pa_stream_disconnect(stream_);
    }
    pa_stream_unref(stream_);
}

std::string PulseRecordStream::failure() const {
    return PulseFailure::describe(error_ == PA_OK ? PA_ERR_UNKNOWN : error_);
}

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

void PulseRecordStream::onTiming(pa_stream*, void* userdata) {
    auto* self = static_cast<PulseRecordStream*>(userdata);
    if (!self->held_.empty()) self->releaseHeld(recordingHostTime());
}

std::optional<double> PulseRecordStream::frameTime(size_t behind, double now) const {
    const pa_timing_info* info = pa_stream_get_timing_info(stream_);
    if (!info || info->write_index_corrupt || info->read_index_corrupt) return std::nullopt;
    if (pa_timeval_cmp(&info->timestamp, &since_) < 0) return std::nullopt;
    // Where the recording stands now: what the server had written when it
    // reported, the time since, what the source held captured but not yet
    // written, less, on a monitor, what the sink had mixed but not yet played.
    const double reportAge = double(pa_timeval_age(&info->timestamp)) / PA_USEC_PER_SEC;
    const double position = double(info->write_index) / bytesPerSecond + reportAge +
                            double(info->source_usec) / PA_USEC_PER_SEC - double(info->sink_usec) / PA_USEC_PER_SEC;
    // The read index already counts what the client took from its own queue.
    const double frame = double(info->read_index) / bytesPerSecond - double(behind) / rate;
    return now - (position - frame);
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
            continuous_ = false;
        } else if (frames > 0) {
            take(static_cast<const float*>(data), frames, recordingHostTime());
        }
        pa_stream_drop(stream_);
    }
}

void PulseRecordStream::take(const float* samples, size_t frames, double now) {
    if (positioned_ && now - lastArrival_ > pauseFragments * fragment_) positioned_ = false;
    lastArrival_ = now;
    if (positioned_) {
        const auto measured = frameTime(0, now);
        if (measured && std::llabs(std::llround(*measured * rate) - next_) > driftFrames) positioned_ = false;
    }
    if (!positioned_) {
        hold(samples, frames, now);
        return;
    }
    const double hostTime = double(next_) / rate;
    next_ += int64_t(frames);
    if (onChunk_) onChunk_(samples, frames, hostTime);
}

void PulseRecordStream::hold(const float* samples, size_t frames, double now) {
    if (held_.empty()) {
        heldSince_ = now;
        pa_gettimeofday(&since_);
        if (auto* operation = pa_stream_update_timing_info(stream_, nullptr, nullptr)) pa_operation_unref(operation);
    }
    held_.insert(held_.end(), samples, samples + frames * 2);
    if (now - heldSince_ >= holdLimit) releaseHeld(now);
}

void PulseRecordStream::releaseHeld(double now) {
    const size_t frames = held_.size() / 2;
    auto measured = frameTime(frames, now);
    if (!measured) {
        if (now - heldSince_ < holdLimit) return;
        measured = heldSince_;
    }
    const int64_t start = std::llround(*measured * rate);
    // Sound that still follows on keeps its stamps; a jump starts them again.
    if (!continuous_ || std::llabs(start - next_) > driftFrames) next_ = start;
    positioned_ = true;
    continuous_ = true;
    std::vector<float> samples = std::move(held_);
    held_.clear();
    const double hostTime = double(next_) / rate;
    next_ += int64_t(frames);
    if (onChunk_) onChunk_(samples.data(), frames, hostTime);
}

}  // namespace tessam
