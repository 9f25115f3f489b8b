#include "rtc/data_channel.h"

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
    gauge_->inTransit -= size;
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
        if (result == SctpTransport::SendResult::full) return;
        queuedBytes_ -= static_cast<std::int64_t>(queue_.front().size());
        queue_.pop_front();  // sent, or refused for good
    }
}

void DataChannel::discard() {
    queue_.clear();
    queuedBytes_ = 0;
}

}  // namespace tessam::rtc
