/*
 * Defines the message kinds of the wire protocol, the conversion to and from their byte, and the
 * payload sizes each may have. A received byte goes through packetKindFromRaw() first, and the
 * resulting kind then selects its limits and name. Numbers, count and tables depend on one
 * another, so a new kind touches several places.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tessam {

// The wire value of each kind is its position in this list, counting from 1.
enum class PacketKind : std::uint8_t {
    // Inserting or moving an entry renumbers all that follow and breaks peers using the old
    // values; new kinds belong at the end.
    hello = 1,
    accepted,
    video,
    program,
    voice,
    controlRequest,
    controlGranted,
    controlRevoked,
    input,
    goodbye,
    heartbeat,
    pairing,
    screenOffer,
    screenAccept,
    screenDecline,
    screenRequest,
    voiceOffer,
    qualityRequest,
    qualityState,
    fileChannelOffer,
    fileOffer,
    fileAccept,
    fileReject,
    fileChunk,
    fileAck,
    fileComplete,
    fileDone,
    fileCancel,
    fileRequest,
    fileClipboard,
    filePull,
    cursorState,
    opusProgram,
    opusVoice,
    recordingRequest,
    recordingAccept,
    recordingDecline,
    recordingStop,
    recordClockProbe,
    recordClockReply,
};

// Must equal the value of the last kind. If it lags behind, packetKindFromRaw() refuses the newest
// kinds.
constexpr std::uint8_t packetKindCount = 40;

inline std::optional<PacketKind> packetKindFromRaw(std::uint8_t raw) {
    if (raw < 1 || raw > packetKindCount) return std::nullopt;
    return static_cast<PacketKind>(raw);
}

constexpr std::uint8_t rawValue(PacketKind kind) { return static_cast<std::uint8_t>(kind); }

// The file-transfer kinds, fileOffer to filePull.
constexpr bool isFileKind(PacketKind kind) {
    // A range test, so it relies on these kinds staying together: 21 to 31. fileChannelOffer, at
    // 20, is outside.
    return rawValue(kind) >= rawValue(PacketKind::fileOffer) && rawValue(kind) <= rawValue(PacketKind::filePull);
}

// Both bounds are inclusive and in bytes. The unit must not be 0, since the parser divides by it.
struct PayloadLimit {
    std::size_t minimum;
    std::size_t maximum;
    std::size_t unit;  // the payload length must be a multiple of this
};

constexpr PayloadLimit payloadLimit(PacketKind kind) {
    switch (kind) {
        case PacketKind::video: return {0, 1'500'000, 1};
        case PacketKind::program:
        // A payload of 16 bytes passes; 12 is refused as no multiple of 8.
        case PacketKind::voice: return {8, 65'536, 8};
        case PacketKind::fileChunk: return {25, 262'168, 1};
        case PacketKind::fileClipboard: return {0, 65'536, 1};
        case PacketKind::opusProgram:
        case PacketKind::opusVoice: return {1, 4'096, 1};
        // Kinds without a case of their own get this small limit, so a new kind with a larger
        // payload needs a case above.
        default: return {0, 1'024, 1};
    }
}

std::string_view packetKindName(PacketKind kind);

}  // namespace tessam
