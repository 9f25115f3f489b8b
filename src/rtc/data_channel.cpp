/*
 * Queues a channel's messages until SCTP takes them and keeps the shared gauge in step. Bytes move
 * from the transit count to the queue, then to the SCTP count, and publish replaces the gauge's
 * network figure with the sum of the last two.
 */
#include "rtc/data_channel.h"

#include <algorithm>

#include "rtc/sctp_transport.h"

namespace tessam::rtc {

DataChannel::DataChannel(std::string label, ChannelReliability reliability)
    : label_(std::move(label)), reliability_(reliability), gauge_(std::make_shared<ChannelGauge>()) {}

void DataChannel::setState(State state) {
    state_ = state;
    gauge_->open = state == State::open;
    if (state == State::closed) discard();
}

void DataChannel::enqueue(SharedBytes message) {
    const auto size = static_cast<std::int64_t>(message.size());
    // Counted here before it leaves the transit count, so the queue never sees too little.
    gauge_->onNetwork += size;
    gauge_->inTransit -= size;
    // The message is dropped, but its bytes stay in onNetwork until the next publish overwrites
    // them.
    if (state_ == State::closed) return;
    queuedBytes_ += size;
    queue_.push_back(std::move(message));
}

void DataChannel::flush(SctpTransport& sctp) {
    if (!stream_ || state_ == State::closed) return;
    ChannelReliability now = reliability_;
    if (state_ == State::connecting) now = ChannelReliability{};
    while (!queue_.empty()) {
        auto result = sctp.send(*stream_, ppidBinary, queue_.front().view(), now);
        // The message stays at the front, so order holds when the next flush tries again.
        if (result == SctpTransport::SendResult::full) return;
        const auto size = static_cast<std::int64_t>(queue_.front().size());
        queuedBytes_ -= size;
        if (result == SctpTransport::SendResult::sent) inSctp_ += size;
        queue_.pop_front();  // sent, or refused for good
    }
}

void DataChannel::discard() {
    queue_.clear();
    queuedBytes_ = 0;
    inSctp_ = 0;
}

std::pair<std::int64_t, std::int64_t> DataChannel::publish(std::int64_t heldBySctp) {
    // The count falls here as data is acknowledged: with 50,000 handed over, 30,000 still held and
    // 10,000 queued, 40,000 is published.
    inSctp_ = std::min(inSctp_, heldBySctp);
    const std::int64_t now = queuedBytes_ + inSctp_;
    const std::int64_t before = gauge_->inTransit + gauge_->onNetwork.exchange(now);
    return {before, gauge_->inTransit + now};
}

}  // namespace tessam::rtc
