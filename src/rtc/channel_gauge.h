#pragma once

#include <atomic>
#include <cstdint>

namespace tessam::rtc {

// What the peer's queue reads of a data channel that lives on the network
// thread: whether it is open, how much it may carry, and how many bytes
// wait to be acknowledged.
struct ChannelGauge {
    static constexpr std::int64_t lowThreshold = 65'536;

    std::atomic<bool> open{false};
    std::atomic<std::uint64_t> maxMessageSize{0};
    std::atomic<std::int64_t> inTransit{0};  // accepted on the queue, not yet on the network thread
    std::atomic<std::int64_t> onNetwork{0};  // queued there or held by SCTP unacknowledged

    std::int64_t buffered() const { return inTransit.load() + onNetwork.load(); }
};

}  // namespace tessam::rtc
