/*
 * Holds outgoing packets in separate lists by type, so that urgent ones overtake bulky ones.
 * append sorts each packet into its list and applies the limits on entry; popFirst takes controls
 * first, then the cursor, voice, and finally program audio and video in turn. H.264 frames and a
 * JPEG frame never wait together, as queuing one sort removes the other.
 */
#include "lan/live_send_queue.h"

#include <algorithm>

#include "media/h264_video_packet.h"

namespace tessam {

bool LiveSendQueue::append(const Packet& packet) {
    switch (packet.kind) {
        case PacketKind::video:
            if (H264VideoPacket::isH264(packet.payload.view())) {
                appendH264(packet);
            } else {
                appendJpeg(packet);
            }
            return true;
        case PacketKind::program:
        case PacketKind::voice:
            appendAudio(packet);
            return true;
        case PacketKind::cursorState:
            cursor_ = packet;
            return true;
        case PacketKind::heartbeat:
            // One waiting heartbeat is enough, so a second counts as accepted even when the
            // control list is full.
            if (heartbeatQueued_) return true;
            break;
        default:
            break;
    }
    if (controls_.size() >= maximumControls) return false;
    // Set only after the check for space, or a rejected heartbeat would block all later ones.
    if (packet.kind == PacketKind::heartbeat) heartbeatQueued_ = true;
    controls_.push_back(packet);
    return true;
}

void LiveSendQueue::appendH264(const Packet& packet) {
    video_.reset();
    // With four frames waiting, the fifth clears them. If it is a keyframe it is queued alone;
    // otherwise it is dropped, as are those after it until a keyframe comes.
    if (compressedVideo_.size() > compressedFramesBeforeFlush) {
        compressedVideo_.clear();
        needsVideoKeyframe_ = true;
    }
    const bool keyframe = H264VideoPacket::isKeyframe(packet.payload.view());
    if (needsVideoKeyframe_ && !keyframe) return;
    // An oversized frame is checked before it may clear the flag: dropping it
    // breaks the reference chain, so the frames after it need a keyframe too.
    if (packet.payload.size() > maximumVideoPayload) {
        needsVideoKeyframe_ = true;
        return;
    }
    if (keyframe) needsVideoKeyframe_ = false;
    compressedVideo_.push_back(packet);
}

void LiveSendQueue::appendJpeg(const Packet& packet) {
    if (packet.payload.size() > maximumVideoPayload) return;
    compressedVideo_.clear();
    needsVideoKeyframe_ = false;
    video_ = packet;
}

// For example, three program packets of 40,000 bytes make 120,000, over the budget of 96,000, so
// the oldest goes and 80,000 remain.
void LiveSendQueue::appendAudio(const Packet& packet) {
    const std::size_t size = packet.payload.size();
    if (size > maximumAudioPayload) return;
    const bool voice = packet.kind == PacketKind::voice;
    auto& list = voice ? voice_ : program_;
    auto& bytes = voice ? voiceBytes_ : programBytes_;
    const std::size_t budget = voice ? voiceBudget : programBudget;
    list.push_back(packet);
    bytes += size;
    // Keep only the newest packets of this kind that fit the budget together.
    while (bytes > budget && !list.empty()) {
        bytes -= list.front().payload.size();
        list.pop_front();
    }
}

std::optional<Packet> LiveSendQueue::popFirst() {
    if (!controls_.empty()) {
        Packet packet = std::move(controls_.front());
        controls_.pop_front();
        if (packet.kind == PacketKind::heartbeat) heartbeatQueued_ = false;
        return packet;
    }
    if (cursor_) {
        Packet packet = std::move(*cursor_);
        cursor_.reset();
        return packet;
    }
    if (!voice_.empty()) {
        Packet packet = std::move(voice_.front());
        voice_.pop_front();
        voiceBytes_ -= packet.payload.size();
        return packet;
    }
    const bool videoWaits = video_.has_value() || !compressedVideo_.empty();
    // While video waits, at most four program packets leave before a frame does. Without video the
    // count stays capped at four, so a frame arriving later goes ahead of the next program packet.
    if (!program_.empty() && (audioBurst_ < programBurst || !videoWaits)) {
        audioBurst_ = std::min(audioBurst_ + 1, programBurst);
        Packet packet = std::move(program_.front());
        program_.pop_front();
        programBytes_ -= packet.payload.size();
        return packet;
    }
    if (!compressedVideo_.empty()) {
        audioBurst_ = 0;
        Packet packet = std::move(compressedVideo_.front());
        compressedVideo_.pop_front();
        return packet;
    }
    if (video_) {
        audioBurst_ = 0;
        Packet packet = std::move(*video_);
        video_.reset();
        return packet;
    }
    return std::nullopt;
}

void LiveSendQueue::discardProgramVideo() {
    // Discarding queued H.264 frames breaks the reference chain; if none waited, the next delta
    // frame can still be used.
    if (!compressedVideo_.empty()) needsVideoKeyframe_ = true;
    compressedVideo_.clear();
    video_.reset();
    program_.clear();
    programBytes_ = 0;
    audioBurst_ = 0;
}

bool LiveSendQueue::empty() const {
    return controls_.empty() && !cursor_ && voice_.empty() && program_.empty() && compressedVideo_.empty() && !video_;
}

}  // namespace tessam
