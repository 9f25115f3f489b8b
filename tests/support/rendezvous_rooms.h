#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internet/relay_configuration.h"

namespace tessam::test {

// What a rendezvous service keeps and answers, as the link relies on it:
// "create" makes a room known under its owner and guest tokens (pilot key
// required), "publish" stores the owner's offer (404 for a room it does not
// know), "poll-owner" returns the stored answer, "poll-guest" the stored
// offer, "answer" stores the guest's answer for the offer's generation, and
// the relay operations hand out TURN settings. 403 for a wrong credential,
// 409 for a room taken by another owner or an answer of another generation
// (or a second one), 503 while no pilot key is configured or no relay is.
class RendezvousRooms {
public:
    struct Reply {
        int status = 200;
        nlohmann::json body;
    };
    struct Room {
        std::string ownerToken;
        std::string guestToken;
        std::string generation;
        std::optional<std::string> offer;
        std::optional<std::string> answer;
    };

    std::optional<std::string> pilotKey;
    std::optional<RelayConfiguration> relay;

    Reply handle(const nlohmann::json& body, const std::string& token);
    std::optional<Room> room(const std::string& name) const;
    // Changes a stored room, as a service that went wrong might.
    Room* stored(const std::string& name);

private:
    static Reply error(int status, const char* text);
    Reply relayReply() const;

    std::map<std::string, Room> rooms_;
};

}  // namespace tessam::test
