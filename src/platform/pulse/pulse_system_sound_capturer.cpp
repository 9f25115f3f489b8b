/*
 * Follows the sink inputs not marked as this process's own, records each from its sink's monitor
 * source and mixes the recordings into buffers for the caller's queue. start subscribes to changes
 * and then lists what exists; both paths go through onSinkInfo and onInputInfo, so a sink input is
 * treated alike whether it was there before or came later. consider decides on a recording, record
 * opens it, and its chunks go through mixer_ to deliver. The maps and the mixer are touched on the
 * loop's thread or under its lock.
 */
#include "platform/pulse/pulse_system_sound_capturer.h"


#include <unistd.h>

#include "base/clock.h"
#include "media/devices/platform_error.h"

namespace tessam {

namespace {

constexpr double fragment = 0.02;
constexpr double deliveryInterval = 0.02;
constexpr double waitLimit = 5.0;

// A sink input without the process id property counts as foreign and gets recorded.
bool belongsToThisProcess(const pa_sink_input_info& info) {
    const char* pid = info.proplist ? pa_proplist_gets(info.proplist, PA_PROP_APPLICATION_PROCESS_ID) : nullptr;
    return pid && std::to_string(getpid()) == pid;
}

}  // namespace

std::shared_ptr<PulseSystemSoundCapturer> PulseSystemSoundCapturer::create(std::string server) {
    return std::shared_ptr<PulseSystemSoundCapturer>(new PulseSystemSoundCapturer(std::move(server)));
}

PulseSystemSoundCapturer::PulseSystemSoundCapturer(std::string server) : server_(std::move(server)) {}

PulseSystemSoundCapturer::~PulseSystemSoundCapturer() { closeClient(); }

void PulseSystemSoundCapturer::start(SerialQueue queue, BufferHandler onBuffer, ErrorHandler onError) {
    if (started_.exchange(true)) throw PlatformError("La captura del sonido del sistema ya se inició.");
    queue_ = queue;
    onBuffer_ = std::move(onBuffer);
    onError_ = std::move(onError);
    context_ = PulseContext::connect(server_);

    PulseContext::Lock lock(*context_);
    pa_context* c = context_->context();
    context_->setLostHandler([this] { lost(); });
    pa_context_set_subscribe_callback(c, onEvent, this);
    // Subscribing before listing leaves no gap: a sink input that appears in between is reported
    // by an event, and one seen twice is recorded once, since consider returns early for it.
    const bool ready =
        context_->wait(pa_context_subscribe(c, pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SINK_INPUT),
                                            nullptr, nullptr),
                       waitLimit) &&
        // Sinks first: the server answers in order, so every input finds its sink.
        context_->wait(pa_context_get_sink_info_list(c, onSinkInfo, this), waitLimit) &&
        context_->wait(pa_context_get_sink_input_info_list(c, onInputInfo, this), waitLimit);
    if (!ready) {
        const std::string text = context_->describe("No se pudo seguir el sonido del sistema: ");
        // The connection stays open after the throw until closeClient, so callbacks and recordings
        // are removed here.
        pa_context_set_subscribe_callback(c, nullptr, nullptr);
        context_->setLostHandler({});
        recordings_.clear();
        throw PlatformError(text);
    }
    timer_ = pa_context_rttime_new(c, pa_rtclock_now() + pa_usec_t(deliveryInterval * PA_USEC_PER_SEC), onTimer, this);
}

void PulseSystemSoundCapturer::stop() { stopClient(); }

void PulseSystemSoundCapturer::releaseStreams() {
    pa_context_set_subscribe_callback(context_->context(), nullptr, nullptr);
    if (timer_) {
        pa_threaded_mainloop_get_api(context_->loop())->time_free(timer_);
        timer_ = nullptr;
    }
    // A recording stream refers to the context, which closeClient destroys right after this call.
    recordings_.clear();
}

size_t PulseSystemSoundCapturer::recordedPrograms() {
    if (!context_) return 0;
    PulseContext::Lock lock(*context_);
    size_t count = 0;
    // Ended recordings stay in the map until the next timer tick, so the count leaves them out.
    for (const auto& [input, recording] : recordings_) count += !recording.ended;
    return count;
}

void PulseSystemSoundCapturer::onEvent(pa_context* c, pa_subscription_event_type_t type, uint32_t index, void* userdata) {
    auto* self = static_cast<PulseSystemSoundCapturer*>(userdata);
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SINK) {
        if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
            self->monitorSources_.erase(index);
        } else {
            if (auto* op = pa_context_get_sink_info_by_index(c, index, onSinkInfo, self)) pa_operation_unref(op);
        }
    } else if (facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT) {
        if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
            self->forget(index);
        } else {
            // New, or changed (moved to another sink, new properties).
            if (auto* op = pa_context_get_sink_input_info(c, index, onInputInfo, self)) pa_operation_unref(op);
        }
    }
}

void PulseSystemSoundCapturer::onSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    auto* self = static_cast<PulseSystemSoundCapturer*>(userdata);
    if (eol || !info || !info->monitor_source_name) return;
    self->monitorSources_[info->index] = info->monitor_source_name;
    for (auto it = self->waitingForSink_.begin(); it != self->waitingForSink_.end();) {
        if (it->second == info->index) {
            const uint32_t input = it->first;
            // Erased before record runs, with the iterator already moved on. For example, if sink
            // input 7 waits for sink 3, news of sink 3 removes that entry and opens the recording.
            it = self->waitingForSink_.erase(it);
            self->record(input, info->index);
        } else {
            ++it;
        }
    }
}

void PulseSystemSoundCapturer::onInputInfo(pa_context*, const pa_sink_input_info* info, int eol, void* userdata) {
    if (eol || !info) return;
    static_cast<PulseSystemSoundCapturer*>(userdata)->consider(*info);
}

void PulseSystemSoundCapturer::consider(const pa_sink_input_info& info) {
    if (belongsToThisProcess(info)) {
        forget(info.index);
        return;
    }
    auto existing = recordings_.find(info.index);
    // Changes that do not matter here, such as a new volume, also arrive. Same sink and still
    // running means the recording goes on untouched; a move from sink 3 to sink 5, or an ended
    // stream, falls through and is replaced.
    if (existing != recordings_.end() && existing->second.sink == info.sink && !existing->second.ended) return;
    forget(info.index);
    if (monitorSources_.count(info.sink)) {
        record(info.index, info.sink);
    } else {
        // The sink is not known yet: the entry waits, and the answer to the query below finds it
        // in onSinkInfo.
        waitingForSink_[info.index] = info.sink;
        if (auto* op = pa_context_get_sink_info_by_index(context_->context(), info.sink, onSinkInfo, this)) {
            pa_operation_unref(op);
        }
    }
}

void PulseSystemSoundCapturer::record(uint32_t input, uint32_t sink) {
    Recording recording;
    recording.sink = sink;
    recording.stream = std::make_unique<PulseRecordStream>(
        *context_, "Sonido del sistema", monitorSources_[sink], input, fragment,
        [this, input](const float* samples, size_t frames, double hostTime) {
            mixer_.add(input, samples, frames, hostTime, recordingHostTime());
            deliver();
        },
        [this, input] {
            // Moved elsewhere or gone; dropped at the next timer tick, outside
            // the stream's own callback.
            auto it = recordings_.find(input);
            if (it != recordings_.end()) it->second.ended = true;
            mixer_.remove(input);
        });
    // A stream that could not even be opened is not stored; a later change event for the sink
    // input tries again through consider.
    if (recording.stream->state() == PulseRecordStream::State::ended) return;
    recordings_[input] = std::move(recording);
}

void PulseSystemSoundCapturer::forget(uint32_t input) {
    waitingForSink_.erase(input);
    if (recordings_.erase(input)) mixer_.remove(input);
}

void PulseSystemSoundCapturer::onTimer(pa_mainloop_api*, pa_time_event* event, const struct timeval*, void* userdata) {
    auto* self = static_cast<PulseSystemSoundCapturer*>(userdata);
    for (auto it = self->recordings_.begin(); it != self->recordings_.end();) {
        // No stream callback is running here, so a stream may be destroyed; erase returns the next
        // iterator.
        it = it->second.ended ? self->recordings_.erase(it) : std::next(it);
    }
    self->deliver();
    // The event fires once per setting, so each tick sets the next one 20,000 microseconds from
    // now.
    pa_context_rttime_restart(self->context_->context(), event,
                              pa_rtclock_now() + pa_usec_t(deliveryInterval * PA_USEC_PER_SEC));
}

// Runs for each arriving chunk and each tick, so what mixer_ has ready also goes out while no
// chunk comes in.
void PulseSystemSoundCapturer::deliver() {
    for (auto& buffer : mixer_.drain(recordingHostTime())) {
        // After a loss the drained sound is discarded, so no buffer is posted behind the error.
        if (lost_) return;
        auto shared = std::make_shared<AudioBuffer>(std::move(buffer));
        post([this, shared] {
            if (onBuffer_) onBuffer_(*shared);
        });
    }
}

void PulseSystemSoundCapturer::lost() {
    if (lost_) return;
    lost_ = true;
    post([this] {
        if (onError_) onError_("Se perdió la conexión con el servidor de sonido.");
    });
}

}  // namespace tessam
