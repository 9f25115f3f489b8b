#pragma once

#include "base/bytes.h"
#include "wire/packet_kind.h"

namespace tessam {

// One message of a session link. Copies share the immutable payload.
struct Packet {
    static constexpr std::size_t headerSize = 13;  // length, kind, pts

    Packet(PacketKind kind, double pts = 0, SharedBytes payload = {})
        : kind(kind), pts(pts), payload(std::move(payload)) {}

    PacketKind kind;
    double pts;
    SharedBytes payload;

    // The frame: 4-byte big-endian length (9 + payload), kind byte, pts bits, payload.
    // Throws std::length_error when the length would not fit in 32 bits.
    Bytes encoded() const;
    // Appends the frame to `out` without an intermediate buffer.
    void encodeInto(Bytes& out) const;
    // Appends only the frame's header; the payload follows it on the wire.
    void encodeHeaderInto(Bytes& out) const;
};

}  // namespace tessam
