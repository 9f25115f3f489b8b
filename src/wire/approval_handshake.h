#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "wire/packet.h"
#include "wire/session_link.h"

namespace tessam {

// The approval handshake both links run before a session's packets flow: the
// guest sends `hello` with its name, the host's owner approves and the host
// answers `accepted` with its ID. This judges the two packets; the link sends
// them and owns the approval. A packet it refuses is a protocol violation.
class ApprovalHandshake {
public:
    static constexpr std::size_t maximumNameGraphemes = 80;
    static constexpr std::size_t maximumNameBytes = 1'024;  // what a `hello` frame may carry

    // `expectedHostID`: on a guest, the ID `accepted` must carry (none: any).
    ApprovalHandshake(LinkRole role, std::optional<std::string> expectedHostID);

    // The name sent in `hello`: 80 characters at most, and never more bytes
    // than the frame admits, cut on a character boundary. Empty if not UTF-8.
    static std::string helloName(const std::string& name);
    static Packet hello(const std::string& name);
    static Packet accepted(const std::string& hostID);

    // Host: the first `hello`, with a name of 1 to 80 characters. Gives the
    // name to show, without control characters; nothing if refused.
    std::optional<std::string> admitHello(const Packet& packet);
    // Guest: the first `accepted`, with the expected ID.
    bool admitAccepted(const Packet& packet);

    // Host: a `hello` came and the owner may approve.
    bool helloReceived() const { return helloReceived_; }

private:
    const LinkRole role_;
    const std::optional<std::string> expectedHostID_;
    bool helloReceived_ = false;
    bool acceptedReceived_ = false;
};

}  // namespace tessam
