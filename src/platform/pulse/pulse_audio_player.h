#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "media/devices/audio_player.h"
#include "platform/pulse/pulse_client.h"
#include "platform/pulse/pulse_context.h"
#include "platform/pulse/scheduled_mixer.h"

namespace tessam {

// AudioPlayer on one PulseAudio playback stream that never stops: the server
// asks for sound about `latency` ahead, the ScheduledMixer renders what is
// due (silence between buffers), and every write refreshes the link between
// the stream's frames and the host clock from the server's timing report
// (read position and the sink's latency, also when the sink has mixed far
// ahead before the stream joined it). Without
// a pre-buffer the stream keeps time through an underrun (the late sound is
// lost, nothing shifts).
class PulseAudioPlayer final : public AudioPlayer,
                               public PulseClient,
                               public std::enable_shared_from_this<PulseAudioPlayer> {
public:
    // `sink` empty means the default output; `server` empty the default server.
    static std::shared_ptr<PulseAudioPlayer> create(std::string sink = {}, std::string server = {},
                                                    double latency = 0.02);
    ~PulseAudioPlayer() override;

    void start(SerialQueue queue, ErrorHandler onError) override;
    void stop() override;
    void schedule(Node node, double hostTime, std::vector<float> samples) override;
    void flush(Node node) override;
    void setVolume(Node node, float volume) override;

private:
    PulseAudioPlayer(std::string sink, std::string server, double latency);

    static void onState(pa_stream* stream, void* self);
    static void onWrite(pa_stream* stream, size_t bytes, void* self);
    static void onLatency(pa_stream* stream, void* self);
    void write(size_t bytes);
    void updateClock();
    void end();
    void releaseStreams() override;

    std::string sink_;
    std::string server_;
    double latency_;
    ErrorHandler onError_;
    std::atomic<bool> started_{false};

    // Under the loop's lock.
    pa_stream* stream_ = nullptr;
    bool running_ = false;
    bool ended_ = false;
    ScheduledMixer mixer_;
    std::vector<float> scratch_;
    bool clockKnown_ = false;
    double origin_ = 0;  // host time at which output frame 0 plays
};

}  // namespace tessam
