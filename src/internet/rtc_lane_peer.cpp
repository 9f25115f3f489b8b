/*
 * Adapts an RTCPeer to the LanePeer interface. start() links the peer's six reports to this
 * object's own callbacks, and the other operations pass straight through. The factory at the end
 * builds such wrappers for callers that know only LanePeer.
 */
#include "internet/rtc_lane_peer.h"

namespace tessam {

// The wrapper must already be owned by a shared_ptr: without one weak_from_this() is empty and
// every report would be dropped. The handlers are set before peer_->start() so that an early
// report finds them.
void RTCLanePeer::start() {
    // The peer outlives this wrapper until it is closed; reports reach the
    // wrapper only while it exists.
    std::weak_ptr<RTCLanePeer> weak = weak_from_this();
    // The locked pointer keeps the wrapper alive for the length of the call. The callback is
    // looked up at each report, and one that is not set drops it.
    peer_->onDescription = [weak](std::string sdp, std::string type) {
        if (auto self = weak.lock(); self && self->onDescription) self->onDescription(std::move(sdp), std::move(type));
    };
    peer_->onOpen = [weak](std::string label) {
        if (auto self = weak.lock(); self && self->onOpen) self->onOpen(std::move(label));
    };
    peer_->onMessage = [weak](std::string label, SharedBytes message) {
        if (auto self = weak.lock(); self && self->onMessage) self->onMessage(std::move(label), std::move(message));
    };
    peer_->onFailure = [weak](std::string text) {
        if (auto self = weak.lock(); self && self->onFailure) self->onFailure(std::move(text));
    };
    peer_->onBufferedLow = [weak] {
        if (auto self = weak.lock(); self && self->onBufferedLow) self->onBufferedLow();
    };
    peer_->onRoute = [weak](bool relayed) {
        if (auto self = weak.lock(); self && self->onRoute) self->onRoute(relayed);
    };
    peer_->start();
}

void RTCLanePeer::setRemote(std::string sdp, std::string type) { peer_->setRemote(std::move(sdp), std::move(type)); }

void RTCLanePeer::send(SharedBytes message, std::string label, std::int64_t limit,
                       std::function<void(bool)> completion) {
    peer_->send(std::move(message), std::move(label), limit, std::move(completion));
}

void RTCLanePeer::close(std::function<void()> completion) { peer_->close(std::move(completion)); }

LanePeerFactory rtcLanePeers() {
    return [](bool offerer, RTCLane lane, const std::vector<std::string>& iceServers,
              bool relayOnly) -> std::shared_ptr<LanePeer> {
        return std::make_shared<RTCLanePeer>(RTCPeer::create(offerer, lane, iceServers, relayOnly));
    };
}

}  // namespace tessam
