#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "rtc/rtc_lane.h"

namespace tessam {

// What the internet link needs of one lane's peer connection: RTCPeer's
// operations and reports, behind an interface so the link can be driven by a
// scripted peer where the network cannot be made to misbehave on demand.
// Callbacks run on the peer's own queue; the link hops to its own.
class LanePeer {
public:
    virtual ~LanePeer() = default;

    std::function<void(std::string sdp, std::string type)> onDescription;
    std::function<void(std::string label)> onOpen;
    std::function<void(std::string label, SharedBytes message)> onMessage;
    std::function<void(std::string text)> onFailure;
    std::function<void()> onBufferedLow;
    std::function<void(bool relayed)> onRoute;

    virtual void start() = 0;
    virtual void setRemote(std::string sdp, std::string type) = 0;
    virtual void send(SharedBytes message, std::string label, std::int64_t limit,
                      std::function<void(bool)> completion) = 0;
    virtual void close(std::function<void()> completion) = 0;
};

// Creates a lane's peer; throws when the connection cannot be set up.
using LanePeerFactory = std::function<std::shared_ptr<LanePeer>(bool offerer, RTCLane lane,
                                                                const std::vector<std::string>& iceServers,
                                                                bool relayOnly)>;

// Peers of the real data-channel stack.
LanePeerFactory rtcLanePeers();

}  // namespace tessam
