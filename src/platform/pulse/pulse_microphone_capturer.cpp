/*
 * Picks a real input, records it and hands its sound to the caller's queue as timed buffers. start
 * connects, has microphone choose the source, then opens a PulseRecordStream and waits for it to
 * become ready or fail. Chunks arrive on the loop's thread, are copied into AudioBuffer pieces
 * there, and onBuffer_ gets them on the queue. availability makes the same choice on a short-lived
 * connection of its own and leaves the capturer's state alone.
 */
#include "platform/pulse/pulse_microphone_capturer.h"

#include <algorithm>

#include "media/devices/platform_error.h"

namespace tessam {

namespace {

// In seconds: at the stream's 48,000 frames a second, 0.01 asks for chunks of 480 frames, or 3,840
// bytes of stereo float.
constexpr double fragment = 0.01;
constexpr double waitLimit = 5.0;
const char* const noMicrophoneText = "No hay ningún micrófono disponible.";

}  // namespace

std::shared_ptr<PulseMicrophoneCapturer> PulseMicrophoneCapturer::create(std::string device, std::string server) {
    return std::shared_ptr<PulseMicrophoneCapturer>(new PulseMicrophoneCapturer(std::move(device), std::move(server)));
}

PulseMicrophoneCapturer::PulseMicrophoneCapturer(std::string device, std::string server)
    : device_(std::move(device)), server_(std::move(server)) {}

PulseMicrophoneCapturer::~PulseMicrophoneCapturer() { closeClient(); }

std::optional<std::string> PulseMicrophoneCapturer::microphone(PulseContext& context) {
    std::string name = device_;
    if (name.empty()) {
        context.wait(pa_context_get_server_info(
                         context.context(),
                         [](pa_context*, const pa_server_info* info, void* out) {
                             if (info && info->default_source_name) {
                                 *static_cast<std::string*>(out) = info->default_source_name;
                             }
                         },
                         &name),
                     waitLimit);
        // Still empty when the server names no default source or did not answer within waitLimit.
        if (name.empty()) return std::nullopt;
    }
    struct Found {
        bool exists = false;
        bool monitor = false;
    } found;
    context.wait(pa_context_get_source_info_by_name(
                     context.context(), name.c_str(),
                     [](pa_context*, const pa_source_info* info, int eol, void* out) {
                         // The answer ends with a call that has eol set and no info; for an
                         // unknown name that is the only call.
                         if (eol || !info) return;
                         auto* f = static_cast<Found*>(out);
                         f->exists = true;
                         f->monitor = info->monitor_of_sink != PA_INVALID_INDEX;
                     },
                     &found),
                 waitLimit);
    if (!found.exists || found.monitor) return std::nullopt;
    return name;
}

MicrophoneAvailability PulseMicrophoneCapturer::availability() {
    int code = PA_OK;
    std::unique_ptr<PulseContext> context;
    try {
        context = PulseContext::connect(server_, 2.0, &code);
    } catch (const PlatformError&) {
        // Only a refusal of access counts as denied; a timeout or a server that is not running
        // gives noSoundServer.
        return code == PA_ERR_ACCESS ? MicrophoneAvailability::denied : MicrophoneAvailability::noSoundServer;
    }
    PulseContext::Lock lock(*context);
    return microphone(*context) ? MicrophoneAvailability::available : MicrophoneAvailability::noMicrophone;
}

void PulseMicrophoneCapturer::start(SerialQueue queue, BufferHandler onBuffer, ErrorHandler onError) {
    // The flag is not reset, so a capturer starts at most once, even if that start failed.
    if (started_.exchange(true)) throw PlatformError("El micrófono ya se inició.");
    queue_ = queue;
    onBuffer_ = std::move(onBuffer);
    onError_ = std::move(onError);
    context_ = PulseContext::connect(server_);

    PulseContext::Lock lock(*context_);
    const auto name = microphone(*context_);
    if (!name) throw PlatformError(noMicrophoneText);
    auto end = [this] {
        // A lost connection and an ended stream both come here, perhaps one after the other; the
        // first one reports.
        if (ended_) return;
        ended_ = true;
        post([this] {
            if (onError_) onError_("El micrófono dejó de estar disponible.");
        });
    };
    context_->setLostHandler(end);
    stream_ = std::make_unique<PulseRecordStream>(
        *context_, "Micrófono", *name, PA_INVALID_INDEX, fragment,
        [this](const float* samples, size_t frames, double hostTime) {
            if (ended_) return;
            // Long chunks are split at maxFrames. The two channels alternate, so frame 100 begins
            // at index 200, and each piece's time moves on by the frames before it.
            for (size_t done = 0; done < frames;) {
                const size_t count = std::min(frames - done, AudioBuffer::maxFrames);
                auto buffer = std::make_shared<AudioBuffer>();
                buffer->hostTime = hostTime + double(done) / AudioBuffer::sampleRate;
                buffer->samples.assign(samples + done * 2, samples + (done + count) * 2);
                post([this, buffer] {
                    if (onBuffer_) onBuffer_(*buffer);
                });
                done += count;
            }
        },
        end);
    context_->wait([&] { return stream_->state() != PulseRecordStream::State::connecting; }, waitLimit);
    if (stream_->state() != PulseRecordStream::State::ready) {
        // failure() reads the stream, so the text is made before the reset.
        const std::string text = "No se pudo abrir el micrófono: " + stream_->failure();
        context_->setLostHandler({});
        stream_.reset();
        throw PlatformError(text);
    }
}

void PulseMicrophoneCapturer::stop() { stopClient(); }

}  // namespace tessam
