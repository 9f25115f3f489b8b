/*
 * Maps each packet kind to a readable name through a table in wire order.
 */
#include "wire/packet_kind.h"

#include <array>

namespace tessam {

std::string_view packetKindName(PacketKind kind) {
    // Must follow the enum's order exactly. One name too many does not compile, but a missing one
    // leaves an empty name at the end and a swapped pair goes unnoticed.
    static constexpr std::array<std::string_view, packetKindCount> names = {
        "hello", "accepted", "video", "program", "voice", "controlRequest", "controlGranted", "controlRevoked",
        "input", "goodbye", "heartbeat", "pairing", "screenOffer", "screenAccept", "screenDecline", "screenRequest",
        "voiceOffer", "qualityRequest", "qualityState", "fileChannelOffer", "fileOffer", "fileAccept", "fileReject",
        "fileChunk", "fileAck", "fileComplete", "fileDone", "fileCancel", "fileRequest", "fileClipboard", "filePull",
        "cursorState", "opusProgram", "opusVoice", "recordingRequest", "recordingAccept", "recordingDecline",
        "recordingStop", "recordClockProbe", "recordClockReply"};
    // Wire values start at 1, so hello reads index 0. The kind must be a listed one, as
    // packetKindFromRaw() ensures; there is no range check here.
    return names[rawValue(kind) - 1];
}

}  // namespace tessam
