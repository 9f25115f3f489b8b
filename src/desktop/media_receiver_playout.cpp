#include "desktop/media_receiver_playout.h"

namespace tessam {

std::shared_ptr<MediaReceiverPlayout> MediaReceiverPlayout::create(std::shared_ptr<MediaReceiver> receiver) {
    auto playout = std::shared_ptr<MediaReceiverPlayout>(new MediaReceiverPlayout(std::move(receiver)));
    playout->connect();
    return playout;
}

void MediaReceiverPlayout::connect() {
    std::weak_ptr<MediaReceiverPlayout> weak = weak_from_this();
    receiver_->onImage = [weak](const VideoFrame& frame) {
        auto self = weak.lock();
        if (self && self->onImage) self->onImage(frame);
    };
    receiver_->onError = [weak](const std::string& message) {
        auto self = weak.lock();
        if (self && self->onError) self->onError(message);
    };
    receiver_->onStats = [weak](std::uint64_t video, std::uint64_t program, std::uint64_t voice) {
        auto self = weak.lock();
        if (self && self->onStats) self->onStats(video, program, voice);
    };
    receiver_->onStatus = [weak](const std::string& message) {
        auto self = weak.lock();
        if (self && self->onStatus) self->onStatus(message);
    };
    // The receiver's wish for a keyframe has no way to the sender: the
    // protocol has no message that asks the peer for one. The sender sends a
    // keyframe at least once a second while its screen changes, and once
    // more after it settles.
}

}  // namespace tessam
