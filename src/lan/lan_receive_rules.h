#pragma once

#include "wire/packet_kind.h"
#include "wire/session_link.h"

namespace tessam {

// Which packets an approved LAN link lets through, by role, kind and what the
// peer announced. Anything refused is a protocol violation that ends the link.
class LANReceiveRules {
public:
    enum class Verdict {
        deliver,
        drop,  // heartbeats
        refuse,
        readPairing,       // learn the peer's capabilities, then deliver
        voiceOffer,        // guest: start the voice side link if the offer is admitted
        fileChannelOffer,  // guest: start the file side link if the offer is admitted
        cursorState,       // deliver if the body is a valid cursor
    };

    struct State {
        LinkRole role = LinkRole::host;
        bool fileChannel = false;
        bool screenSwitching = false;
        bool qualityCapable = false;
        bool cursorCapable = false;
    };

    static Verdict afterApproval(PacketKind kind, const State& state);
};

}  // namespace tessam
