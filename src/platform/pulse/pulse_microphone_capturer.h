#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "media/devices/microphone_capturer.h"
#include "platform/pulse/pulse_client.h"
#include "platform/pulse/pulse_context.h"
#include "platform/pulse/pulse_record_stream.h"

namespace tessam {

// Records the default input (or a named one) in 10 ms chunks. An input that
// is only the monitor of an output is refused: recording it would send the
// peer its own voice and everything this computer plays.
class PulseMicrophoneCapturer final : public MicrophoneCapturer,
                                      public PulseClient,
                                      public std::enable_shared_from_this<PulseMicrophoneCapturer> {
public:
    // `device` empty means the server's default source; `server` empty means
    // the default sound server.
    static std::shared_ptr<PulseMicrophoneCapturer> create(std::string device = {}, std::string server = {});
    ~PulseMicrophoneCapturer() override;

    MicrophoneAvailability availability() override;
    void start(SerialQueue queue, BufferHandler onBuffer, ErrorHandler onError) override;
    void stop() override;

private:
    PulseMicrophoneCapturer(std::string device, std::string server);

    // With the lock held: the name of the source to record, or none when
    // there is no usable microphone.
    std::optional<std::string> microphone(PulseContext& context);
    void post(std::function<void()> work) { report(weak_from_this(), std::move(work)); }
    void releaseStreams() override { stream_.reset(); }

    std::string device_;
    std::string server_;
    std::unique_ptr<PulseRecordStream> stream_;
    BufferHandler onBuffer_;
    ErrorHandler onError_;
    std::atomic<bool> started_{false};
    bool ended_ = false;  // loop thread
};

}  // namespace tessam
