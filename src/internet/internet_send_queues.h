#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <optional>

#include "rtc/rtc_lane.h"
#include "wire/packet.h"

namespace tessam {

// The internet link's outgoing packets, by lane: what waits, the caps and the
// drop rules, and the one packet per lane handed to the peer and not yet
// confirmed. Live media keep only what is fresh (the latest JPEG frame and
// pointer, the newest 12 programme and 10 voice packets, H.264 flushed back to
// a keyframe); control and file packets are never dropped, their queues end
// the session instead of growing. A plain value on the link's queue.
class InternetSendQueues {
public:
    static constexpr std::size_t maximumControls = 128;
    static constexpr std::size_t maximumFiles = 32;
    static constexpr std::size_t maximumProgram = 12;
    static constexpr std::size_t maximumVoice = 10;
    // An H.264 frame arriving behind this many waiting ones flushes them.
    static constexpr std::size_t compressedFramesBeforeFlush = 4;

    enum class Overflow { none, controls, files };

    struct Enqueued {
        std::optional<RTCLane> pump;  // the lane to pump now
        bool backpressure = false;    // waiting H.264 frames were flushed: ask for a keyframe
        Overflow overflow = Overflow::none;
    };

    // `voiceOpen`: whether voice has its own lane open; else it rides on `program`.
    Enqueued enqueue(const Packet& packet, bool voiceOpen);
    Enqueued enqueueFile(const Packet& packet);

    // The packet to hand to the lane's peer now, recorded as its pending one:
    // the latest JPEG frame first on `video`, else the pending packet again,
    // else the first waiting one.
    std::optional<Packet> next(RTCLane lane, bool voiceOpen);
    // The peer's word on the lane's send: refused audio is dropped, refused
    // control, video and file packets stay pending for the next try.
    void completed(RTCLane lane, bool sent);

    // Waiting video and programme audio and their pending packets go; the
    // next H.264 frame must be a keyframe. Voice and control stay.
    void discardProgramVideo();
    // The file lane is gone: nothing for it waits any longer.
    void dropFiles();
    void clear();

    bool needsVideoKeyframe() const { return needsVideoKeyframe_; }
    std::size_t controlCount() const { return control_.size(); }
    std::size_t fileCount() const { return files_.size(); }
    std::size_t programCount() const { return program_.size(); }
    std::size_t voiceCount() const { return voice_.size(); }
    std::size_t compressedVideoCount() const { return compressedVideo_.size(); }
    bool hasPending(RTCLane lane) const { return pending_.contains(lane); }

private:
    Enqueued enqueueVideo(const Packet& packet);
    static std::optional<Packet> takeFirst(std::deque<Packet>& queue);

    std::deque<Packet> control_;
    std::optional<Packet> cursor_;
    std::deque<Packet> compressedVideo_;
    std::optional<Packet> video_;  // the latest frame that is not H.264
    bool needsVideoKeyframe_ = false;
    std::deque<Packet> program_;
    std::deque<Packet> voice_;
    std::deque<Packet> files_;
    std::map<RTCLane, Packet> pending_;
};

}  // namespace tessam
