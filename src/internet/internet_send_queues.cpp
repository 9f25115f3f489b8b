/*
 * Holds the internet link's outgoing packets until a lane can take one. An enqueue call files a
 * packet and names the lane to pump. next() then moves one waiting packet into that lane's pending
 * slot and returns it, and completed() empties the slot once the packet went out or the lane
 * carries audio. While a slot stays filled, next() returns the same packet again, so a lane
 * advances only after its send has been reported; on video, a waiting JPEG frame takes the slot
 * over.
 */
#include "internet/internet_send_queues.h"

#include "media/h264_video_packet.h"

namespace tessam {
namespace {

// Drops from the front, where the oldest packets are: with a cap of 12, a 13th programme packet
// pushes out the first.
void keepNewest(std::deque<Packet>& queue, std::size_t count) {
    while (queue.size() > count) queue.pop_front();
}

}  // namespace

InternetSendQueues::Enqueued InternetSendQueues::enqueue(const Packet& packet, bool voiceOpen) {
    switch (packet.kind) {
        case PacketKind::video:
            return enqueueVideo(packet);
        case PacketKind::cursorState:
            cursor_ = packet;
            return {RTCLane::main};
        case PacketKind::opusProgram:
            program_.push_back(packet);
            keepNewest(program_, maximumProgram);
            return {RTCLane::program};
        case PacketKind::opusVoice:
            voice_.push_back(packet);
            keepNewest(voice_, maximumVoice);
            return {voiceOpen ? RTCLane::voice : RTCLane::program};
        default:
            // Every kind without a case of its own lands here and counts as control. The cap is
            // tested before the push, so packet 129 is not stored and the result names no lane to
            // pump.
            if (control_.size() >= maximumControls) return {std::nullopt, false, Overflow::controls};
            control_.push_back(packet);
            return {RTCLane::main};
    }
}

InternetSendQueues::Enqueued InternetSendQueues::enqueueVideo(const Packet& packet) {
    if (!H264VideoPacket::isH264(packet.payload.view())) {
        compressedVideo_.clear();
        needsVideoKeyframe_ = false;
        video_ = packet;
        return {RTCLane::video};
    }
    Enqueued result{RTCLane::video};
    video_.reset();
    // With four frames waiting, a fifth empties the queue. If it is a keyframe it is then queued
    // alone; otherwise it is dropped too, since it may build on the frames just thrown away.
    if (compressedVideo_.size() >= compressedFramesBeforeFlush) {
        compressedVideo_.clear();
        needsVideoKeyframe_ = true;
        result.backpressure = true;
    }
    const bool keyframe = H264VideoPacket::isKeyframe(packet.payload.view());
    if (needsVideoKeyframe_ && !keyframe) {
        // Nothing was queued, so there is no lane to pump. The backpressure flag still goes out if
        // this call did the flush; later frames dropped while waiting for the keyframe do not
        // raise it again.
        result.pump.reset();
        return result;
    }
    if (keyframe) needsVideoKeyframe_ = false;
    compressedVideo_.push_back(packet);
    return result;
}

InternetSendQueues::Enqueued InternetSendQueues::enqueueFile(const Packet& packet) {
    if (files_.size() >= maximumFiles) return {std::nullopt, false, Overflow::files};
    files_.push_back(packet);
    return {RTCLane::files};
}

std::optional<Packet> InternetSendQueues::takeFirst(std::deque<Packet>& queue) {
    if (queue.empty()) return std::nullopt;
    Packet first = std::move(queue.front());
    queue.pop_front();
    return first;
}

std::optional<Packet> InternetSendQueues::next(RTCLane lane, bool voiceOpen) {
    // Checked before the pending slot, so a fresh JPEG frame replaces a video packet that was
    // refused earlier instead of waiting behind it.
    if (lane == RTCLane::video && video_) {
        pending_.insert_or_assign(lane, *video_);
        video_.reset();
        return pending_.at(lane);
    }
    if (auto found = pending_.find(lane); found != pending_.end()) return found->second;

    std::optional<Packet> chosen;
    switch (lane) {
        case RTCLane::main:
            chosen = takeFirst(control_);
            // The pointer goes out only when no control packet waits. Moving from an optional
            // leaves it engaged, so without the reset the next call would hand out a moved-from
            // packet.
            if (!chosen && cursor_) {
                chosen = std::move(cursor_);
                cursor_.reset();
            }
            break;
        case RTCLane::video: chosen = takeFirst(compressedVideo_); break;
        // Voice goes ahead of programme audio while it has no lane of its own.
        case RTCLane::program: chosen = !voiceOpen && !voice_.empty() ? takeFirst(voice_) : takeFirst(program_); break;
        case RTCLane::voice: chosen = takeFirst(voice_); break;
        case RTCLane::files: chosen = takeFirst(files_); break;
    }
    if (chosen) pending_.insert_or_assign(lane, *chosen);
    return chosen;
}

void InternetSendQueues::completed(RTCLane lane, bool sent) {
    if (sent || lane == RTCLane::program || lane == RTCLane::voice) pending_.erase(lane);
}

void InternetSendQueues::discardProgramVideo() {
    video_.reset();
    compressedVideo_.clear();
    needsVideoKeyframe_ = true;
    program_.clear();
    pending_.erase(RTCLane::video);
    pending_.erase(RTCLane::program);
}

void InternetSendQueues::dropFiles() {
    files_.clear();
    pending_.erase(RTCLane::files);
}

void InternetSendQueues::clear() {
    *this = InternetSendQueues();
}

}  // namespace tessam
