#pragma once

#include <cstdint>
#include <functional>

#include "media/video_frame.h"
#include "wire/packet.h"

namespace tessam {

// What the controller needs of the play-out of received media. Callbacks run
// on the receiver's own queue.
class MediaReceiverPort {
public:
    virtual ~MediaReceiverPort() = default;

    std::function<void(const VideoFrame& frame)> onImage;
    std::function<void(const std::string& message)> onError;
    std::function<void(std::uint64_t video, std::uint64_t program, std::uint64_t voice)> onStats;

    virtual void receive(const Packet& packet) = 0;
    virtual void configure(double jitter, double offset, float programVolume, float voiceVolume) = 0;
    virtual void stop() = 0;
};

}  // namespace tessam
