/*
 * Cuts a byte stream into packets, whatever the sizes in which the bytes arrive. Each append adds
 * to the buffer, takes out every complete frame and keeps the unfinished rest for the next call.
 * Any violation throws, and packets already cut in that same call are then not returned.
 */
#include "wire/packet_parser.h"

#include <cmath>
#include <cstring>

#include "base/byte_order.h"

namespace tessam {

std::vector<Packet> PacketParser::append(ByteView bytes) {
    // Checked before the buffer is touched, so an oversized append adds nothing.
    if (buffered() + bytes.size() > bufferLimit) throw WireError(WireError::invalidPacket);
    compact();
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());

    std::vector<Packet> packets;
    for (;;) {
        const std::size_t available = buffered();
        if (available < 4) break;
        const std::uint8_t* frame = buffer_.data() + start_;
        const std::uint32_t length = be::readU32(frame);
        // Judged as soon as the four length bytes are there, so a bad length fails at once instead
        // of waiting for data. The lower bound also keeps `length - 9` from wrapping.
        if (length < 9 || length > maximumPayload) throw WireError(WireError::invalidPacket);
        // The length leaves out its own 4 bytes: a length of 109 waits for 113.
        if (available < std::size_t(length) + 4) break;

        auto kind = packetKindFromRaw(frame[4]);
        if (!kind) throw WireError(WireError::invalidPacket);
        const double pts = be::readDouble(frame + 5);
        if (!std::isfinite(pts)) throw WireError(WireError::invalidPacket);
        const std::size_t payloadSize = length - 9;
        const auto limit = payloadLimit(*kind);
        if (payloadSize < limit.minimum || payloadSize > limit.maximum || payloadSize % limit.unit != 0)
            throw WireError(WireError::invalidPacket);

        packets.emplace_back(*kind, pts, SharedBytes(ByteView(frame + Packet::headerSize, payloadSize)));
        // Only the start index moves inside the loop; the buffer stays put, so `frame` remains
        // valid while the packet is built.
        start_ += std::size_t(length) + 4;
    }
    return packets;
}

// Drops the bytes already cut. Runs once per append, moving only the
// unfinished tail, so large frames are never shuffled more than once.
void PacketParser::compact() {
    if (start_ == 0) return;
    if (start_ == buffer_.size()) {
        buffer_.clear();
    } else {
        // memmove, because the tail can overlap the place it moves to.
        std::memmove(buffer_.data(), buffer_.data() + start_, buffer_.size() - start_);
        buffer_.resize(buffer_.size() - start_);
    }
    start_ = 0;
}

}  // namespace tessam
