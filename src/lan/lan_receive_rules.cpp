#include "lan/lan_receive_rules.h"

namespace tessam {

LANReceiveRules::Verdict LANReceiveRules::afterApproval(PacketKind kind, const State& state) {
    const bool guest = state.role == LANLinkRole::guest;
    if (kind == PacketKind::heartbeat) return Verdict::drop;
    if (state.fileChannel) return isFileKind(kind) ? Verdict::deliver : Verdict::refuse;
    switch (kind) {
        case PacketKind::pairing:
            return Verdict::readPairing;
        case PacketKind::voiceOffer:
            return guest ? Verdict::voiceOffer : Verdict::refuse;
        case PacketKind::fileChannelOffer:
            return guest ? Verdict::fileChannelOffer : Verdict::refuse;
        case PacketKind::qualityRequest:
        case PacketKind::qualityState:
            return state.qualityCapable ? Verdict::deliver : Verdict::refuse;
        case PacketKind::cursorState:
            return state.cursorCapable ? Verdict::cursorState : Verdict::refuse;
        case PacketKind::recordingRequest:
        case PacketKind::recordingAccept:
        case PacketKind::recordingDecline:
        case PacketKind::recordingStop:
        case PacketKind::recordClockProbe:
        case PacketKind::recordClockReply:
            return Verdict::deliver;
        default:
            break;
    }
    const unsigned index = rawValue(kind) - 1u;
    const unsigned mask = state.screenSwitching ? switchingMask : (guest ? guestMask : hostMask);
    const unsigned highest = state.screenSwitching ? 15u : 11u;
    if (index > highest) return Verdict::refuse;
    return (mask >> index) & 1u ? Verdict::deliver : Verdict::refuse;
}

}  // namespace tessam
