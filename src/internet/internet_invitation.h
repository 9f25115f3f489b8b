#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/bytes.h"

namespace tessam {

// Everything a guest needs to reach one host over the internet: the rendezvous
// endpoint, the room on it, the guest's token for the room, the key that seals
// the descriptions and the host's device ID. It travels only inside the link
// text "ulk2://…", which carries the key and the token: a secret, never logged
// or stored.
struct InternetInvitation {
    static constexpr std::string_view prefix = "ulk2://";

    std::string endpoint;
    std::string room;   // 32 lower-case hexadecimal digits
    std::string token;  // 43 characters of unpadded base64url: 32 bytes
    Bytes key;          // 32 bytes
    std::string hostID; // 12 ASCII digits
    std::int64_t version = 1;

    InternetInvitation() = default;
    // Memberwise, version 1; checks nothing.
    InternetInvitation(std::string endpoint, std::string room, std::string token, Bytes key, std::string hostID)
        : endpoint(std::move(endpoint)), room(std::move(room)), token(std::move(token)), key(std::move(key)),
          hostID(std::move(hostID)) {}

    // The strict parser of a pasted link: white space and line breaks around it
    // are dropped, everything else must be right. Throws
    // InternetError::invalidInvitation.
    InternetInvitation(std::string_view text, bool allowLoopback);

    bool isValid() const;
    // "ulk2://" and the unpadded base64url of the JSON.
    std::string text() const;

    nlohmann::ordered_json json() const;

    friend bool operator==(const InternetInvitation&, const InternetInvitation&) = default;
};

}  // namespace tessam
