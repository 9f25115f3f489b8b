/*
 * Passes the controller's calls straight to a shared MediaReceiver and the receiver's callbacks
 * back to the port's own. The callbacks hold the play-out weakly, so the receiver does not keep it
 * alive.
 */
#pragma once

#include <memory>

#include "controller/media_receiver_port.h"
#include "media/media_receiver.h"

namespace tessam {

// The controller's play-out on the real MediaReceiver.
class MediaReceiverPlayout final : public MediaReceiverPort,
                                   public std::enable_shared_from_this<MediaReceiverPlayout> {
public:
    static std::shared_ptr<MediaReceiverPlayout> create(std::shared_ptr<MediaReceiver> receiver);

    void receive(const Packet& packet) override { receiver_->receive(packet); }
    void configure(double jitter, double offset, float programVolume, float voiceVolume) override {
        receiver_->configure(jitter, offset, programVolume, voiceVolume);
    }
    void resetTiming() override { receiver_->resetTiming(); }
    void stop() override { receiver_->stop(); }

    const std::shared_ptr<MediaReceiver>& receiver() const { return receiver_; }

private:
    // Private, because connect() needs weak_from_this(), which works once a shared_ptr owns the
    // object; create() keeps that order.
    explicit MediaReceiverPlayout(std::shared_ptr<MediaReceiver> receiver) : receiver_(std::move(receiver)) {}
    void connect();

    std::shared_ptr<MediaReceiver> receiver_;
};

}  // namespace tessam
