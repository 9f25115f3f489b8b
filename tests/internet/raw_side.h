#pragma once

#include <map>
#include <future>
#include <memory>
#include <thread>

#include "internet/fake_rendezvous.h"
#include "wire/packet_parser.h"
#include "rtc/peer_pair.h"

namespace tessam::test {

// The other end of a call made of five bare peers: it meets a link through
// the rendezvous room and then sends whatever bytes a test wants, on any lane.
class RawSide {
public:
    explicit RawSide(bool offerer) {
        for (auto lane : allRTCLanes) peers_.emplace(lane, std::make_unique<LoggedPeer>(offerer, lane));
        for (auto& [lane, peer] : peers_) (*peer)->start();
    }

    LoggedPeer& peer(RTCLane lane) { return *peers_.at(lane); }

    // The five local descriptions as a set of the given attempt.
    std::optional<LaneDescriptions> descriptions(const Uuid& generation, const std::string& hostID) {
        LaneDescriptions set(generation, hostID, {});
        for (auto& [lane, peer] : peers_) {
            if (!peer->waitFor([](const PeerLog& l) { return !l.descriptions.empty(); })) return std::nullopt;
            set.descriptions[std::string(rawValue(lane))] = peer->log().descriptions.front();
        }
        return set;
    }
    void apply(const LaneDescriptions& set, const std::string& type) {
        for (auto& [lane, peer] : peers_) (*peer)->setRemote(set.descriptions.at(std::string(rawValue(lane))), type);
    }
    bool waitOpen(RTCLane lane) { return peer(lane).waitOpen(); }

    bool send(RTCLane lane, const SharedBytes& message) { return peer(lane).send(message); }
    bool send(RTCLane lane, const Packet& packet) { return send(lane, SharedBytes(packet.encoded())); }
    // The frames that arrived on the lane, cut into packets.
    std::vector<Packet> received(RTCLane lane) {
        std::vector<Packet> packets;
        for (const auto& [label, message] : peer(lane).log().messages) {
            PacketParser parser;
            for (auto& packet : parser.append(message.view())) packets.push_back(packet);
        }
        return packets;
    }
    bool waitReceived(RTCLane lane, PacketKind kind) {
        return peer(lane).waitFor([kind](const PeerLog& l) {
            for (const auto& [label, message] : l.messages) {
                if (message.size() > 4 && message[4] == rawValue(kind)) return true;
            }
            return false;
        });
    }
    void close(RTCLane lane) { peer(lane).close(); }

private:
    std::map<RTCLane, std::unique_ptr<LoggedPeer>> peers_;
};

}  // namespace tessam::test
