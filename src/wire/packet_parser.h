#pragma once

#include <vector>

#include "base/bytes.h"
#include "wire/packet.h"
#include "wire/wire_error.h"

namespace tessam {

// Cuts a byte stream into packets across reads. Refusals throw
// WireError::invalidPacket; a refused parser is discarded with its connection.
class PacketParser {
public:
    static constexpr std::size_t maximumPayload = 2'000'000;  // largest accepted length field
    static constexpr std::size_t bufferLimit = maximumPayload + 65'536;

    std::vector<Packet> append(ByteView bytes);

    std::size_t buffered() const { return buffer_.size() - start_; }

private:
    void compact();

    Bytes buffer_;
    std::size_t start_ = 0;  // bytes before this offset were already cut
};

}  // namespace tessam
