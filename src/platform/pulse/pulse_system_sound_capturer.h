#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "media/devices/audio_capturer.h"
#include "platform/pulse/pulse_client.h"
#include "platform/pulse/pulse_context.h"
#include "platform/pulse/pulse_record_stream.h"
#include "platform/pulse/timeline_mixer.h"

namespace tessam {

// The sound of every other program, without ours: one recording of each
// playback stream (sink input) that belongs to another process, made with
// pa_stream_set_monitor_stream on its sink's monitor and followed as streams
// come, move and go, all mixed on the host clock into one stream of buffers.
// A stream is ours when its application.process.id is this process, so the
// peer's voice that we play never goes back to the peer.
class PulseSystemSoundCapturer final : public AudioCapturer,
                                       public PulseClient,
                                       public std::enable_shared_from_this<PulseSystemSoundCapturer> {
public:
    // `server` empty means the default sound server.
    static std::shared_ptr<PulseSystemSoundCapturer> create(std::string server = {});
    ~PulseSystemSoundCapturer() override;

    void start(SerialQueue queue, BufferHandler onBuffer, ErrorHandler onError) override;
    void stop() override;

    // How many programs are being recorded now (for tests and diagnostics).
    size_t recordedPrograms();

private:
    explicit PulseSystemSoundCapturer(std::string server);

    struct Recording {
        uint32_t sink = 0;
        std::unique_ptr<PulseRecordStream> stream;
        bool ended = false;
    };

    // On the loop's thread.
    static void onEvent(pa_context* context, pa_subscription_event_type_t type, uint32_t index, void* self);
    static void onSinkInfo(pa_context* context, const pa_sink_info* info, int eol, void* self);
    static void onInputInfo(pa_context* context, const pa_sink_input_info* info, int eol, void* self);
    static void onTimer(pa_mainloop_api* api, pa_time_event* event, const struct timeval* when, void* self);
    void consider(const pa_sink_input_info& info);
    void record(uint32_t input, uint32_t sink);
    void forget(uint32_t input);
    void deliver();
    void lost();
    void post(std::function<void()> work) { report(weak_from_this(), std::move(work)); }
    void releaseStreams() override;

    std::string server_;
    BufferHandler onBuffer_;
    ErrorHandler onError_;
    std::atomic<bool> started_{false};

    // Loop-thread state.
    std::map<uint32_t, std::string> monitorSources_;  // sink → its monitor source
    std::map<uint32_t, uint32_t> waitingForSink_;     // sink input → sink not yet known
    std::map<uint32_t, Recording> recordings_;        // sink input → its recording
    TimelineMixer mixer_;
    pa_time_event* timer_ = nullptr;
    bool lost_ = false;
};

}  // namespace tessam
