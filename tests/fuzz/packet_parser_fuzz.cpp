#include <cstdlib>

#include "wire/packet_parser.h"

// Feeds the input in reads whose sizes come from the input itself, so frames
// split at every point; the buffer must never pass its cap.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tessam;
    PacketParser parser;
    std::size_t at = 0;
    while (at < size) {
        std::size_t chunk = 1 + (data[at] % 97) * 41;
        chunk = std::min(chunk, size - at);
        try {
            for (const auto& packet : parser.append(ByteView(data + at, chunk))) {
                auto limit = payloadLimit(packet.kind);
                if (packet.payload.size() < limit.minimum || packet.payload.size() > limit.maximum) std::abort();
            }
        } catch (const WireError&) {
            return 0;
        }
        if (parser.buffered() > PacketParser::bufferLimit) std::abort();
        at += chunk;
    }
    return 0;
}
