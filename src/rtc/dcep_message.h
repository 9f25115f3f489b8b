#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "rtc/channel_reliability.h"

namespace tessam::rtc {

// The data-channel establishment messages (RFC 8832) carried with PPID 50:
// OPEN names the channel and how it delivers, ACK confirms it.
struct DcepMessage {
    static constexpr std::uint32_t ppid = 50;
    static constexpr std::size_t maximumLabel = 65'535;

    enum class Kind { open, ack };

    Kind kind = Kind::open;
    ChannelReliability reliability;
    std::uint16_t priority = 0;
    std::string label;
    std::string protocol;

    Bytes encode() const;
    // None for anything that is not a complete, well-formed OPEN or ACK.
    static std::optional<DcepMessage> parse(ByteView bytes);
};

}  // namespace tessam::rtc
