#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/serial_queue.h"
#include "rtc/rtc_error.h"
#include "rtc/rtc_lane.h"

namespace tessam {

namespace rtc {
class NetworkThread;
class PeerTransport;
struct ChannelGauge;
}  // namespace rtc

// One peer connection carrying exactly one data channel, the lane's. The
// offerer creates the channel and the offer; the answerer accepts the
// channel the offer announces and answers. Descriptions are complete (no
// trickled candidates). Every operation posts to the peer's serial queue
// "tessam.internet.peer" and every callback runs there; after `close` no
// callback runs but the completions of `send` (false) and `close`. A started
// peer keeps itself alive until `close`: the owner must close every peer it
// started.
class RTCPeer final : public std::enable_shared_from_this<RTCPeer> {
public:
    using Lane = RTCLane;

    static constexpr std::size_t maximumDescription = 65'536;  // a description must be shorter
    static constexpr std::size_t largestMessage = 2'000'013;

    // Texts of faults the peer reports.
    static constexpr const char* descriptionUnavailable = "Invitación demasiado grande o no disponible.";

    // Throws RTCError when a URL cannot be read or the connection cannot be set up.
    static std::shared_ptr<RTCPeer> create(bool offerer, Lane lane, const std::vector<std::string>& iceServers,
                                           bool relayOnly);
    ~RTCPeer();
    RTCPeer(const RTCPeer&) = delete;
    RTCPeer& operator=(const RTCPeer&) = delete;

    // Set before `start`.
    std::function<void(std::string sdp, std::string type)> onDescription;  // type "offer" or "answer"
    std::function<void(std::string label)> onOpen;                         // once per label
    std::function<void(std::string label, SharedBytes message)> onMessage;
    std::function<void(std::string text)> onFailure;  // a Spanish sentence for the user
    std::function<void()> onBufferedLow;              // the send buffer fell to 65,536 bytes
    std::function<void(bool relayed)> onRoute;        // the connection is up

    void start();
    // An SDP of 65,536 bytes or more, or a type other than "offer" or "answer", is ignored.
    void setRemote(std::string sdp, std::string type);
    // Sends one binary message when the channel is open and holds fewer than
    // `limit` bytes not yet acknowledged; `completion` says whether it was taken.
    void send(SharedBytes message, std::string label, std::int64_t limit, std::function<void(bool)> completion);
    void close(std::function<void()> completion);

    Lane lane() const { return lane_; }
    bool offerer() const { return offerer_; }
    const SerialQueue& queue() const { return queue_; }

private:
    struct Private {};

public:
    RTCPeer(Private, bool offerer, Lane lane);

private:
    void attach(const std::string& label, std::shared_ptr<rtc::ChannelGauge> gauge);
    void markOpen(const std::string& label);
    void describe(std::string sdp);
    // Runs `work` on the queue with the peer alive and not closed.
    template <typename F>
    static void onQueue(const std::weak_ptr<RTCPeer>& weak, const SerialQueue& queue, F work);

    const bool offerer_;
    const Lane lane_;
    SerialQueue queue_;
    rtc::NetworkThread& thread_;                     // where the transport lives
    std::shared_ptr<rtc::PeerTransport> transport_;  // handed only to that thread
    std::map<std::string, std::shared_ptr<rtc::ChannelGauge>> channels_;
    std::set<std::string> opened_;
    std::shared_ptr<RTCPeer> retained_;
    bool closed_ = false;
};

}  // namespace tessam
