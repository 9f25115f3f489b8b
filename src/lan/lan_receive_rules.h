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
        LANLinkRole role = LANLinkRole::host;
        bool fileChannel = false;
        bool screenSwitching = false;
        bool qualityCapable = false;
        bool cursorCapable = false;
    };

    // Kinds 1 to 16 by their index (wire value - 1).
    static constexpr unsigned guestMask = 2'268;       // video, program, voice, controlGranted, controlRevoked, pairing
    static constexpr unsigned hostMask = 2'352;        // voice, controlRequest, input, pairing
    static constexpr unsigned switchingMask = 63'996;  // video to input, pairing, the four screen kinds

    static Verdict afterApproval(PacketKind kind, const State& state);
};

}  // namespace tessam
