#pragma once

#include "rtc/rtc_lane.h"
#include "wire/packet_kind.h"

namespace tessam {

// What an approved internet link does with a packet, by the lane it came on.
// Each lane admits only its own kinds; anything else is a protocol violation
// that ends the session. The screen-switching kinds are always admitted on
// `main`; the LAN link's side-channel offers never are.
class InternetReceiveRules {
public:
    enum class Verdict { deliver, deliverFile, decodeProgram, decodeVoice, drop, refuse };

    static Verdict afterApproval(RTCLane lane, PacketKind kind);
};

}  // namespace tessam
