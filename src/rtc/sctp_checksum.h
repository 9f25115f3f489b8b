#pragma once

#include <cstdint>

#include "base/bytes.h"

namespace tessam::rtc {

// The CRC32c of an SCTP packet, computed with the processor's CRC
// instruction: the software checksum of usrsctp costs more than the
// encryption of the packet. Only where the processor has it.
class SctpChecksum {
public:
    static bool available();
    // Over the packet with its checksum field (bytes 8 to 11) taken as zero;
    // the value as it is stored in that field.
    static std::uint32_t of(ByteView packet);
    static void stamp(std::uint8_t* packet, std::size_t length);
    static bool valid(ByteView packet);
};

}  // namespace tessam::rtc
