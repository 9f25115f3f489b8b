/*
 * Serialises a packet as a header followed by its payload, always appending, so several frames can
 * share one buffer.
 */
#include "wire/packet.h"

#include <cstring>
#include <limits>
#include <stdexcept>

#include "base/byte_order.h"

namespace tessam {

void Packet::encodeHeaderInto(Bytes& out) const {
    // Counts the kind byte and the 8 pts bytes but not the length field itself: a payload of 100
    // gives 109 in a frame of 113 bytes. Nothing is appended if this throws.
    const std::uint64_t length = 9 + std::uint64_t(payload.size());
    if (length > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("packet payload too large for a frame");
    const std::size_t start = out.size();
    out.resize(start + headerSize);
    // Taken after the resize, which may move the buffer.
    std::uint8_t* p = out.data() + start;
    be::putU32(p, static_cast<std::uint32_t>(length));
    p[4] = rawValue(kind);
    be::putDouble(p + 5, pts);
}

void Packet::encodeInto(Bytes& out) const {
    out.reserve(out.size() + headerSize + payload.size());
    encodeHeaderInto(out);
    out.insert(out.end(), payload.data(), payload.data() + payload.size());
}

Bytes Packet::encoded() const {
    Bytes out;
    encodeInto(out);
    return out;
}

}  // namespace tessam
