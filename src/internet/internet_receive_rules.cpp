#include "internet/internet_receive_rules.h"

namespace tessam {

bool InternetReceiveRules::isControlKind(PacketKind kind) {
    const auto value = rawValue(kind);
    return (value >= 6 && value <= 9) || (value >= 12 && value <= 16) || value == 18 || value == 19 ||
           value == 32 || (value >= 35 && value <= 40);
}

InternetReceiveRules::Verdict InternetReceiveRules::afterApproval(RTCLane lane, PacketKind kind) {
    switch (lane) {
        case RTCLane::main:
            if (kind == PacketKind::heartbeat) return Verdict::drop;
            return isControlKind(kind) ? Verdict::deliver : Verdict::refuse;
        case RTCLane::video:
            return kind == PacketKind::video ? Verdict::deliver : Verdict::refuse;
        case RTCLane::program:
            if (kind == PacketKind::opusProgram) return Verdict::decodeProgram;
            return kind == PacketKind::opusVoice ? Verdict::decodeVoice : Verdict::refuse;
        case RTCLane::voice:
            return kind == PacketKind::opusVoice ? Verdict::decodeVoice : Verdict::refuse;
        case RTCLane::files:
            return isFileKind(kind) ? Verdict::deliverFile : Verdict::refuse;
    }
    return Verdict::refuse;
}

}  // namespace tessam
