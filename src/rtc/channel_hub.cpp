/*
 * Carries one labelled channel from its announcement to its close and passes messages between SCTP
 * and the events. Either createOwn makes the channel, which then waits for connected to give it a
 * stream, or accept makes it from the peer's OPEN; both ways lead to open, which flushes what was
 * queued. Both use the expected label and nothing is erased from the map, so it holds at most one
 * channel, and a closed one still blocks a new one. Each event is tested before the call and may
 * be left empty.
 */
#include "rtc/channel_hub.h"

#include "base/text.h"
#include "rtc/dcep_message.h"
#include "rtc/sctp_transport.h"

namespace tessam::rtc {
ChannelHub::ChannelHub(std::string expectedLabel, Events events)
    : expectedLabel_(std::move(expectedLabel)), events_(std::move(events)) {}

// Has to run before connected, which gives the channel its stream and announces it; until then
// messages only queue.
void ChannelHub::createOwn(ChannelReliability reliability) {
    if (channels_.count(expectedLabel_)) return;
    auto& channel = channels_[expectedLabel_] = std::make_unique<DataChannel>(expectedLabel_, reliability);
    if (events_.attached) events_.attached(expectedLabel_, channel->gauge());
}

void ChannelHub::connected(SctpTransport* sctp, bool dtlsClient, std::uint64_t remoteMaxMessageSize) {
    sctp_ = sctp;
    dtlsClient_ = dtlsClient;
    remoteMaxMessageSize_ = remoteMaxMessageSize;
    for (auto& [label, channel] : channels_) {
        // A channel accepted from the peer already has its stream and needs no announcement.
        if (channel->stream()) continue;
        channel->setStream(dtlsClient_ ? 0 : 1);  // RFC 8832: the DTLS client takes even streams
        channel->gauge()->maxMessageSize = remoteMaxMessageSize_;
        DcepMessage announce;
        announce.reliability = channel->reliability();
        announce.label = label;
        // The default reliability keeps the announcement ordered and resent until it arrives,
        // whatever the channel itself uses.
        sctp_->send(*channel->stream(), DcepMessage::ppid, announce.encode(), ChannelReliability{});
    }
}

void ChannelHub::received(std::uint16_t stream, std::uint32_t ppid, Bytes message) {
    if (ppid == DcepMessage::ppid) {
        dcep(stream, message);
        return;
    }
    DataChannel* channel = byStream(stream);
    if (!channel || channel->state() == DataChannel::State::closed) return;
    // The peer may send before its ACK reaches us; its first message confirms the channel.
    if (channel->state() == DataChannel::State::connecting) open(*channel);
    // Text (51, 56) and empty binary (57) messages carry nothing here.
    if (ppid != DataChannel::ppidBinary || message.empty()) return;
    if (events_.message) events_.message(channel->label(), std::move(message));
}

void ChannelHub::dcep(std::uint16_t stream, ByteView bytes) {
    auto parsed = DcepMessage::parse(bytes);
    DataChannel* channel = byStream(stream);
    if (channel) {
        if (parsed && parsed->kind == DcepMessage::Kind::ack) {
            if (channel->state() == DataChannel::State::connecting) open(*channel);
            return;
        }
        if (events_.failure) events_.failure(channelError);  // broken or repeated OPEN on a channel in use
        return;
    }
    // On a stream without a channel only a readable OPEN counts; stray ACKs and broken messages
    // are dropped without a failure event.
    if (!parsed || parsed->kind != DcepMessage::Kind::open) return;
    accept(stream, *parsed);
}

void ChannelHub::accept(std::uint16_t stream, const DcepMessage& announce) {
    if (!Text::isValidUtf8(announce.label)) {
        if (events_.failure) events_.failure(unnamedChannel);
        if (sctp_) sctp_->resetStream(stream);
        return;
    }
    if (announce.label != expectedLabel_ || channels_.count(announce.label)) {
        // Not kept: the peer learns by the reset that it is closed.
        if (events_.failure) events_.failure(unexpectedChannel);
        if (sctp_) sctp_->resetStream(stream);
        return;
    }
    auto& channel = channels_[announce.label] = std::make_unique<DataChannel>(announce.label, announce.reliability);
    channel->setStream(stream);
    channel->gauge()->maxMessageSize = remoteMaxMessageSize_;
    // Sent before open can flush, so the ACK precedes any data of ours on this stream.
    if (sctp_) sctp_->send(stream, DcepMessage::ppid, DcepMessage{DcepMessage::Kind::ack}.encode(), ChannelReliability{});
    if (events_.attached) events_.attached(announce.label, channel->gauge());
    open(*channel);
}

void ChannelHub::open(DataChannel& channel) {
    // Set before the flush, which then uses the channel's own reliability instead of the default.
    channel.setState(DataChannel::State::open);
    if (sctp_) channel.flush(*sctp_);
    if (events_.opened) events_.opened(channel.label());
}

void ChannelHub::close(DataChannel& channel) {
    channel.setState(DataChannel::State::closed);
    publishBuffered();
}

void ChannelHub::closeAll() {
    for (auto& [label, channel] : channels_) channel->setState(DataChannel::State::closed);
}

void ChannelHub::streamReset(std::uint16_t stream) {
    DataChannel* channel = byStream(stream);
    // A reset on a channel that is already closed gets no second answer.
    if (!channel || channel->state() == DataChannel::State::closed) return;
    // The peer closed the channel; close our side as well (RFC 8831).
    if (sctp_) sctp_->resetStream(stream);
    close(*channel);
}

void ChannelHub::sendable() {
    if (!sctp_) return;
    for (auto& [label, channel] : channels_) channel->flush(*sctp_);
    // Comes after the flush so that the published amounts reflect what SCTP has just taken.
    publishBuffered();
}

void ChannelHub::send(const std::string& label, SharedBytes message) {
    auto it = channels_.find(label);
    if (it == channels_.end()) return;
    it->second->enqueue(std::move(message));
    if (sctp_) it->second->flush(*sctp_);
    publishBuffered();
}

void ChannelHub::publishBuffered() {
    const std::int64_t held = sctp_ ? sctp_->held() : 0;
    for (auto& [label, channel] : channels_) {
        auto [before, after] = channel->publish(held);
        // Fires on the way down only: 70,000 to 60,000 calls it, 60,000 to 50,000 does not, and
        // exactly 65,536 counts as low.
        if (before > ChannelGauge::lowThreshold && after <= ChannelGauge::lowThreshold && events_.bufferedLow) {
            events_.bufferedLow();
        }
    }
}

DataChannel* ChannelHub::byStream(std::uint16_t stream) {
    for (auto& [label, channel] : channels_) {
        // An unset stream equals no number, so a channel still waiting for one is not found; a
        // closed channel keeps its stream and still matches.
        if (channel->stream() == stream) return channel.get();
    }
    return nullptr;
}

}  // namespace tessam::rtc
