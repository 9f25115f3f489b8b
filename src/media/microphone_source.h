#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/serial_queue.h"
#include "media/devices/microphone_capturer.h"
#include "media/pcm_normalizer.h"
#include "wire/packet.h"

namespace tessam {

// The local microphone as `voice` packets of 10 ms of canonical PCM, each
// stamped with its capture time on the host clock. Buffers and packets are
// handled on the queue "tessam.microphone". The control operations block
// while the sound server answers: call them off the main thread.
class MicrophoneSource : public std::enable_shared_from_this<MicrophoneSource> {
public:
    // 480 frames of 8 bytes: 10 ms at 48 kHz.
    static constexpr std::size_t packetBytes = 3'840;
    static constexpr double bytesPerSecond = 384'000;

    static std::shared_ptr<MicrophoneSource> create(std::shared_ptr<MicrophoneCapturer> capturer);
    ~MicrophoneSource();
    MicrophoneSource(const MicrophoneSource&) = delete;
    MicrophoneSource& operator=(const MicrophoneSource&) = delete;

    // Set before start; called on the microphone's queue.
    std::function<void(const Packet& packet)> onPacket;
    // The microphone stopped by itself (unplugged, sound server gone).
    std::function<void(const std::string& text)> onError;

    // Whether a microphone may be recorded now; asks the sound server.
    MicrophoneAvailability availability();
    // Throws PlatformError and then leaves nothing running.
    void start();
    // Safe without a start and more than once; no packet follows it.
    void stop();

    // One captured buffer into packets: the tap's work, on the queue.
    void handleBuffer(const AudioBuffer& buffer);

    const SerialQueue& queue() const { return queue_; }

private:
    explicit MicrophoneSource(std::shared_ptr<MicrophoneCapturer> capturer);

    std::shared_ptr<MicrophoneCapturer> capturer_;
    SerialQueue queue_{"tessam.microphone"};
    PCMNormalizer normalizer_;  // the queue's

    std::mutex mutex_;
    bool installed_ = false;
};

}  // namespace tessam
