#pragma once

#include <cstdint>

namespace tessam::rtc {

// How a data channel delivers: in order or not, and whether lost pieces are
// resent for ever, a number of times, or for a time.
struct ChannelReliability {
    enum class Policy { reliable, retransmits, lifetime };

    bool ordered = true;
    Policy policy = Policy::reliable;
    std::uint32_t value = 0;  // retransmissions or milliseconds

    friend bool operator==(const ChannelReliability&, const ChannelReliability&) = default;
};

}  // namespace tessam::rtc
