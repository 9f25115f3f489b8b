#pragma once

#include <memory>

#include "internet/lane_peer.h"
#include "rtc/rtc_peer.h"

namespace tessam {

// A LanePeer that is an RTCPeer: forwards every operation and every report.
class RTCLanePeer final : public LanePeer, public std::enable_shared_from_this<RTCLanePeer> {
public:
    explicit RTCLanePeer(std::shared_ptr<RTCPeer> peer) : peer_(std::move(peer)) {}

    void start() override;
    void setRemote(std::string sdp, std::string type) override;
    void send(SharedBytes message, std::string label, std::int64_t limit,
              std::function<void(bool)> completion) override;
    void close(std::function<void()> completion) override;

private:
    std::shared_ptr<RTCPeer> peer_;
};

}  // namespace tessam
