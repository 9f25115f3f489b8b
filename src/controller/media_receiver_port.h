#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "media/video_frame.h"
#include "wire/packet.h"

namespace tessam {

// What the controller needs of the play-out of received media. Callbacks run
// on the receiver's own queue; set them before the first packet.
class MediaReceiverPort {
public:
    virtual ~MediaReceiverPort() = default;

    std::function<void(const VideoFrame& frame)> onImage;
    // Play-out cannot go on.
    std::function<void(const std::string& message)> onError;
    std::function<void(std::uint64_t video, std::uint64_t program, std::uint64_t voice)> onStats;
    // Something went wrong that play-out survives.
    std::function<void(const std::string& message)> onStatus;

    virtual void receive(const Packet& packet) = 0;
    // Jitter and audio/video offset in ms, volumes 0…1; the play-out clock keeps running.
    virtual void configure(double jitter, double offset, float programVolume, float voiceVolume) = 0;
    // Starts the play-out clock over.
    virtual void resetTiming() = 0;
    virtual void stop() = 0;
};

}  // namespace tessam
