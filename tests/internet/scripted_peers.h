#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internet/lane_peer.h"
#include "rtc/rtc_error.h"
#include "wire/packet_parser.h"

namespace tessam::test {

// Peers whose network the test plays by hand: it says when a description is
// ready, a lane opens or fails, and whether sends are taken. They record what
// the link asked of them. For what real connections cannot be made to do on
// demand: never connect, or refuse a send.
class ScriptedPeers {
public:
    class Peer final : public LanePeer {
    public:
        Peer(bool offerer, RTCLane lane, std::vector<std::string> iceServers, bool relayOnly)
            : offerer(offerer), lane(lane), iceServers(std::move(iceServers)), relayOnly(relayOnly) {}

        void start() override { locked([&] { ++starts; }); }
        void setRemote(std::string sdp, std::string type) override {
            locked([&] { remotes.emplace_back(std::move(sdp), std::move(type)); });
        }
        void send(SharedBytes message, std::string label, std::int64_t limit,
                  std::function<void(bool)> completion) override {
            bool take = false;
            locked([&] {
                take = accepting;
                attempts.push_back(message);
                if (take) sent.push_back(message);
                limits.push_back(limit);
                labels.push_back(label);
            });
            completion(take);
        }
        void close(std::function<void()> completion) override {
            locked([&] { ++closes; });
            completion();
        }

        // What the link sent that was taken, as packets.
        std::vector<Packet> packets() {
            std::vector<Packet> out;
            locked([&] {
                for (const auto& message : sent) {
                    PacketParser parser;
                    for (auto& packet : parser.append(message.view())) out.push_back(packet);
                }
            });
            return out;
        }
        template <typename F>
        void locked(F change) {
            std::lock_guard lock(mutex);
            change();
        }

        const bool offerer;
        const RTCLane lane;
        const std::vector<std::string> iceServers;
        const bool relayOnly;
        std::mutex mutex;
        int starts = 0;
        int closes = 0;
        bool accepting = true;
        std::vector<std::pair<std::string, std::string>> remotes;
        std::vector<SharedBytes> attempts;
        std::vector<SharedBytes> sent;
        std::vector<std::int64_t> limits;
        std::vector<std::string> labels;
    };

    LanePeerFactory factory() {
        return [this](bool offerer, RTCLane lane, const std::vector<std::string>& iceServers,
                      bool relayOnly) -> std::shared_ptr<LanePeer> {
            std::lock_guard lock(mutex_);
            if (failOn == lane) throw RTCError(RTCError::setUpFailed);
            auto peer = std::make_shared<Peer>(offerer, lane, iceServers, relayOnly);
            made_.push_back(peer);
            return peer;
        };
    }

    std::vector<std::shared_ptr<Peer>> made() {
        std::lock_guard lock(mutex_);
        return made_;
    }
    Peer& operator[](RTCLane lane) {
        for (auto& peer : made())
            if (peer->lane == lane) return *peer;
        throw std::out_of_range("no peer for the lane");
    }

    static std::string sdp(std::string_view tag) {
        return "v=0\r\na=fingerprint:sha-256 AB:CD\r\na=mid:" + std::string(tag) + "\r\n";
    }
    // Every peer reports its description, as one whose gathering has finished.
    void describeAll(std::string_view tag = "local") {
        for (auto& peer : made()) peer->onDescription(sdp(std::string(tag) + "-" + std::string(rawValue(peer->lane))), "");
    }
    void open(RTCLane lane) { (*this)[lane].onOpen(std::string(channelLabel(lane))); }
    void openAll() {
        for (auto lane : allRTCLanes) open(lane);
    }
    void deliver(RTCLane lane, const Packet& packet) {
        (*this)[lane].onMessage(std::string(channelLabel(lane)), SharedBytes(packet.encoded()));
    }

    std::optional<RTCLane> failOn;  // creating this lane's peer throws

private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<Peer>> made_;
};

}  // namespace tessam::test
