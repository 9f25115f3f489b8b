#pragma once

#include <cstddef>
#include <deque>
#include <optional>

#include "wire/packet.h"

namespace tessam {

// The packets a LAN link waits to write, and the rules that keep the wait
// short: media beyond fixed budgets is dropped instead of queued, only the
// latest JPEG frame and cursor position are kept, control messages are never
// dropped silently, and program audio cannot starve waiting video.
// A plain value, used only on its link's queue.
class LiveSendQueue {
public:
    static constexpr std::size_t maximumControls = 128;
    static constexpr std::size_t maximumAudioPayload = 65'536;
    static constexpr std::size_t programBudget = 96'000;
    static constexpr std::size_t voiceBudget = 38'400;
    static constexpr std::size_t maximumVideoPayload = 1'500'000;
    // A frame arriving behind more than this many H.264 frames flushes them.
    static constexpr std::size_t compressedFramesBeforeFlush = 3;
    static constexpr int programBurst = 4;

    // False only when a control packet finds the control list full; every
    // other refusal is a silent drop.
    bool append(const Packet& packet);
    std::optional<Packet> popFirst();
    // Drops pending video and program audio; controls, cursor and voice stay.
    void discardProgramVideo();

    bool needsVideoKeyframe() const { return needsVideoKeyframe_; }

    std::size_t controlCount() const { return controls_.size(); }
    std::size_t compressedVideoCount() const { return compressedVideo_.size(); }
    bool hasJpegVideo() const { return video_.has_value(); }
    bool hasCursor() const { return cursor_.has_value(); }
    std::size_t programCount() const { return program_.size(); }
    std::size_t voiceCount() const { return voice_.size(); }
    std::size_t programBytes() const { return programBytes_; }
    std::size_t voiceBytes() const { return voiceBytes_; }
    bool empty() const;

private:
    void appendH264(const Packet& packet);
    void appendJpeg(const Packet& packet);
    void appendAudio(const Packet& packet);

    std::deque<Packet> controls_;
    bool heartbeatQueued_ = false;
    // Program and voice keep separate lists: voice always leaves first and the
    // budgets are per kind, so their relative order never matters.
    std::deque<Packet> program_;
    std::deque<Packet> voice_;
    std::size_t programBytes_ = 0;
    std::size_t voiceBytes_ = 0;
    std::optional<Packet> video_;  // the latest frame that is not H.264
    std::deque<Packet> compressedVideo_;
    bool needsVideoKeyframe_ = false;
    std::optional<Packet> cursor_;
    int audioBurst_ = 0;
};

}  // namespace tessam
