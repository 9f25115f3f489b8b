/*
 * Plays two nodes of samples through one stereo stream, placing them by host time. start() opens
 * the stream and waits for its first clock measurement; schedule() then turns a host time into a
 * frame number relative to origin_, the estimated host time at which frame 0 sounds, and hands the
 * samples to the mixer. The server's write requests pull mixed frames out, and its timing reports
 * keep origin_ current. schedule(), flush() and setVolume() hold the context lock while they touch
 * this shared state. A lost stream or context ends in end().
 */
#include "platform/pulse/pulse_audio_player.h"

#include <algorithm>
#include <cmath>

#include "base/clock.h"
#include "media/devices/platform_error.h"

namespace tessam {

namespace {

constexpr int rate = 48000;
// A frame is two 4-byte floats, 8 bytes, which makes 384000 bytes per second.
constexpr double bytesPerSecond = rate * 8.0;
constexpr double waitLimit = 5.0;
// A measured clock further off than this is taken at once (an underrun, a
// move to another output); closer, it is followed gently to keep placement
// steady.
constexpr double resyncThreshold = 0.010;
// The share of the error corrected per measurement: a clock 4 ms off moves by 0.4 ms.
constexpr double smoothing = 0.1;

int nodeIndex(AudioPlayer::Node node) { return node == AudioPlayer::Node::program ? 0 : 1; }

}  // namespace

std::shared_ptr<PulseAudioPlayer> PulseAudioPlayer::create(std::string sink, std::string server, double latency) {
    return std::shared_ptr<PulseAudioPlayer>(new PulseAudioPlayer(std::move(sink), std::move(server), latency));
}

PulseAudioPlayer::PulseAudioPlayer(std::string sink, std::string server, double latency)
    : sink_(std::move(sink)), server_(std::move(server)), latency_(latency) {}

PulseAudioPlayer::~PulseAudioPlayer() { closeClient(); }

void PulseAudioPlayer::start(SerialQueue queue, ErrorHandler onError) {
    // The flag is not reset when start() fails, so a player can be started once only.
    if (started_.exchange(true)) throw PlatformError("La reproducción de sonido ya se inició.");
    queue_ = queue;
    onError_ = std::move(onError);
    context_ = PulseContext::connect(server_);

    PulseContext::Lock lock(*context_);
    context_->setLostHandler([this] { end(); });
    const pa_sample_spec format{PA_SAMPLE_FLOAT32LE, rate, 2};
    pa_channel_map map;
    pa_channel_map_init_stereo(&map);
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, PulseContext::applicationName);
    stream_ = pa_stream_new_with_proplist(context_->context(), "Sonido de la sesión", &format, &map, properties);
    pa_proplist_free(properties);
    if (!stream_) throw PlatformError(context_->describe("No se pudo abrir la salida de sonido: "));
    pa_stream_set_state_callback(stream_, onState, this);
    pa_stream_set_write_callback(stream_, onWrite, this);
    pa_stream_set_latency_update_callback(stream_, onLatency, this);

    pa_buffer_attr attr{};
    attr.tlength = uint32_t(std::lround(latency_ * rate)) * 8;
    // A quarter of the target, rounded down to whole frames and never below one. A latency of 0.02
    // s gives 960 frames, so tlength is 7680 bytes and minreq 1920, or 5 ms.
    attr.minreq = std::max<uint32_t>(8, attr.tlength / 4 / 8 * 8);
    attr.maxlength = uint32_t(-1);
    attr.prebuf = 0;  // play from the start and keep time through underruns
    attr.fragsize = uint32_t(-1);
    const auto flags =
        pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
    // Set before connecting, because write() ignores requests while it is false and the server may
    // ask for data before the wait below is over.
    running_ = true;
    // An empty sink name becomes null, which leaves the choice of output to the server. The wait
    // is for a known clock, not just a ready stream, since schedule() drops samples without one.
    if (pa_stream_connect_playback(stream_, sink_.empty() ? nullptr : sink_.c_str(), &attr, flags, nullptr, nullptr) < 0 ||
        !context_->wait([&] { return clockKnown_ || ended_; }, waitLimit) || ended_) {
        const std::string text = context_->describe("No se pudo abrir la salida de sonido: ");
        running_ = false;
        context_->setLostHandler({});
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_write_callback(stream_, nullptr, nullptr);
        pa_stream_set_latency_update_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
        throw PlatformError(text);
    }
}

void PulseAudioPlayer::stop() { stopClient(); }

void PulseAudioPlayer::releaseStreams() {
    running_ = false;
    if (!stream_) return;
    // The callbacks are detached before disconnecting, so the stream's own shutdown cannot call
    // back into this object. Clearing stream_ at the end makes a second call return early.
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    pa_stream_set_latency_update_callback(stream_, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
}

void PulseAudioPlayer::schedule(Node node, double hostTime, std::vector<float> samples) {
    if (!context_ || stopped_ || !std::isfinite(hostTime)) return;
    PulseContext::Lock lock(*context_);
    if (!running_ || !clockKnown_) return;
    // With origin_ at 100.0, a host time of 100.5 becomes frame 24000.
    const double frame = std::round((hostTime - origin_) * rate);
    // A time far outside the stream's life plays as soon as possible.
    const int64_t start = std::isfinite(frame) && std::abs(frame) < 9e15 ? int64_t(frame) : 0;
    mixer_.schedule(nodeIndex(node), start, std::move(samples));
}

void PulseAudioPlayer::flush(Node node) {
    if (!context_ || stopped_) return;
    PulseContext::Lock lock(*context_);
    mixer_.flush(nodeIndex(node));
}

void PulseAudioPlayer::setVolume(Node node, float volume) {
    if (!context_ || stopped_) return;
    PulseContext::Lock lock(*context_);
    mixer_.setVolume(nodeIndex(node), volume);
}

void PulseAudioPlayer::onState(pa_stream* stream, void* userdata) {
    auto* self = static_cast<PulseAudioPlayer*>(userdata);
    // A stream still being created counts as good; a failed or terminated one does not. The wake
    // lets the wait in start() see the change.
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) self->end();
    self->context_->wake();
}

void PulseAudioPlayer::onWrite(pa_stream*, size_t bytes, void* userdata) {
    static_cast<PulseAudioPlayer*>(userdata)->write(bytes);
}

void PulseAudioPlayer::onLatency(pa_stream*, void* userdata) {
    auto* self = static_cast<PulseAudioPlayer*>(userdata);
    self->updateClock();
    self->context_->wake();
}

void PulseAudioPlayer::write(size_t bytes) {
    const size_t frames = bytes / 8;
    if (!running_ || frames == 0) return;
    scratch_.resize(frames * 2);
    mixer_.render(scratch_.data(), frames);
    // With no free callback given, the library copies the data, so scratch_ can be reused for the
    // next request.
    if (pa_stream_write(stream_, scratch_.data(), frames * 8, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
    updateClock();
}

void PulseAudioPlayer::updateClock() {
    if (!stream_) return;
    // From the server's report itself: the frame at its read index goes into
    // the sink's next mix, which plays sink_usec after the report.
    // pa_stream_get_latency never lets the stream's time fall below zero, so
    // it hides a sink that had mixed far ahead before our first frame was
    // read (a quiet output rendering seconds ahead): everything planned then
    // would play that much later.
    const pa_timing_info* info = pa_stream_get_timing_info(stream_);
    if (!info || info->read_index_corrupt) return;
    // The report's age is subtracted from the present host time, which places the report on the
    // clock that schedule() is given.
    const double reported = recordingHostTime() - double(pa_timeval_age(&info->timestamp)) / PA_USEC_PER_SEC;
    // For a report at 10.0 with 20000 µs in the sink and a read index of 192000 bytes, or 0.5 s,
    // frame 0 falls at 10.0 + 0.02 - 0.5 = 9.52.
    const double measured =
        reported + double(info->sink_usec) / PA_USEC_PER_SEC - double(info->read_index) / bytesPerSecond;
    // The first measurement is taken whole, as there is no earlier origin to smooth from.
    if (!clockKnown_ || std::abs(measured - origin_) > resyncThreshold) {
        origin_ = measured;
    } else {
        origin_ += (measured - origin_) * smoothing;
    }
    clockKnown_ = true;
}

void PulseAudioPlayer::end() {
    if (ended_) return;
    ended_ = true;
    // Read before it is cleared: a player that was already released has running_ false and ends
    // without an error report. ended_ keeps a stream failure and a lost context from both
    // reporting.
    const bool report = running_;
    running_ = false;
    if (!report) return;
    PulseClient::report(weak_from_this(), [this] {
        if (onError_) onError_("Se perdió la salida de sonido.");
    });
}

}  // namespace tessam
