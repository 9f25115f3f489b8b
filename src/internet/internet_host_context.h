#pragma once

#include <string>
#include <string_view>

#include "internet/internet_invitation.h"

namespace tessam {

// The host's side of one rendezvous room: the invitation it shares, its own
// owner token and the configured pilot key. Held in memory only, for one run
// of the program; both tokens and the key are secrets.
struct InternetHostContext {
    InternetInvitation invitation;
    std::string ownerToken;  // 43 characters of unpadded base64url: 32 random bytes
    std::string pilotKey;    // as configured

    // A fresh room: random room name, guest token, sealing key and owner
    // token. Throws InternetError::invalidServer for an endpoint the rule
    // refuses or a pilot key that is not unpadded base64url of 32 bytes; a
    // failing random generator throws WireError::invalidInvitation.
    InternetHostContext(std::string_view endpoint, std::string_view pilotKey, std::string_view hostID,
                        bool allowLoopback);
};

}  // namespace tessam
