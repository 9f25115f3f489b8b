#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <string>

#include "base/bytes.h"
#include "rtc/channel_gauge.h"
#include "rtc/channel_reliability.h"

namespace tessam::rtc {

class SctpTransport;

// One data channel on the network thread: its stream, how it delivers,
// whether it is open, and the messages waiting for room in SCTP.
class DataChannel {
public:
    enum class State { connecting, open, closed };

    static constexpr std::uint32_t ppidBinary = 53;

    DataChannel(std::string label, ChannelReliability reliability);

    const std::string& label() const { return label_; }
    const ChannelReliability& reliability() const { return reliability_; }
    std::optional<std::uint16_t> stream() const { return stream_; }
    void setStream(std::uint16_t stream) { stream_ = stream; }
    State state() const { return state_; }
    void setState(State state);
    const std::shared_ptr<ChannelGauge>& gauge() const { return gauge_; }

    // A message accepted on the peer's queue arrives here.
    void enqueue(SharedBytes message);
    // Hands waiting messages to SCTP while it takes them. Until the peer
    // confirms the channel, messages go ordered.
    void flush(SctpTransport& sctp);
    // Drops everything waiting (the channel closed).
    void discard();
    // Publishes what is still buffered: waiting here, or in SCTP and not yet
    // acknowledged (at most `heldBySctp`, which also counts control messages).
    // Returns the amounts before and after, as the queue sees them.
    std::pair<std::int64_t, std::int64_t> publish(std::int64_t heldBySctp);

private:
    const std::string label_;
    const ChannelReliability reliability_;
    std::optional<std::uint16_t> stream_;
    State state_ = State::connecting;
    std::shared_ptr<ChannelGauge> gauge_;
    std::deque<SharedBytes> queue_;
    std::int64_t queuedBytes_ = 0;
    std::int64_t inSctp_ = 0;  // handed to SCTP, perhaps not yet acknowledged
};

}  // namespace tessam::rtc
