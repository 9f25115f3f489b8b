/*
 * Converts channel-opening messages to bytes and back. An OPEN is a fixed 12-byte big-endian
 * header followed by the label and the protocol with nothing between them, and an ACK is a single
 * byte. encode() and parse() share the constants below, so a change to the layout has to be made
 * in both.
 */
#include "rtc/dcep_message.h"

#include "base/byte_order.h"

namespace tessam::rtc {
namespace {

constexpr std::uint8_t openType = 0x03;
constexpr std::uint8_t ackType = 0x02;
constexpr std::uint8_t unorderedBit = 0x80;
constexpr std::size_t openHeader = 12;

// The low bits hold the policy and the top bit marks unordered delivery, so an unordered channel
// with a lifetime limit gives 0x02 | 0x80 = 0x82. parse() splits the byte the same way.
std::uint8_t channelType(const ChannelReliability& r) {
    std::uint8_t type = 0x00;
    if (r.policy == ChannelReliability::Policy::retransmits) type = 0x01;
    if (r.policy == ChannelReliability::Policy::lifetime) type = 0x02;
    return r.ordered ? type : std::uint8_t(type | unorderedBit);
}

}  // namespace

Bytes DcepMessage::encode() const {
    if (kind == Kind::ack) return Bytes{ackType};
    Bytes out{openType, channelType(reliability)};
    out.reserve(openHeader + label.size() + protocol.size());
    be::appendU16(out, priority);
    // A reliable channel has no limit, so zero is written whatever value holds, and parse() leaves
    // value alone for that policy.
    be::appendU32(out, reliability.policy == ChannelReliability::Policy::reliable ? 0 : reliability.value);
    // Both length fields are 16 bits wide, so label and protocol must each be at most 65,535
    // bytes.
    be::appendU16(out, std::uint16_t(label.size()));
    be::appendU16(out, std::uint16_t(protocol.size()));
    out.insert(out.end(), label.begin(), label.end());
    out.insert(out.end(), protocol.begin(), protocol.end());
    return out;
}

std::optional<DcepMessage> DcepMessage::parse(ByteView bytes) {
    if (bytes.empty()) return std::nullopt;
    DcepMessage message;
    if (bytes[0] == ackType) {
        if (bytes.size() != 1) return std::nullopt;
        message.kind = Kind::ack;
        return message;
    }
    // The size test has to come before the fixed-offset reads below, which reach byte 11.
    if (bytes[0] != openType || bytes.size() < openHeader) return std::nullopt;
    const std::uint8_t type = bytes[1];
    message.reliability.ordered = (type & unorderedBit) == 0;
    switch (type & ~unorderedBit) {
    case 0x00: message.reliability.policy = ChannelReliability::Policy::reliable; break;
    case 0x01: message.reliability.policy = ChannelReliability::Policy::retransmits; break;
    case 0x02: message.reliability.policy = ChannelReliability::Policy::lifetime; break;
    default: return std::nullopt;
    }
    message.priority = be::readU16(bytes.data() + 2);
    const std::uint32_t parameter = be::readU32(bytes.data() + 4);
    if (message.reliability.policy != ChannelReliability::Policy::reliable) message.reliability.value = parameter;
    const std::size_t labelLength = be::readU16(bytes.data() + 8);
    const std::size_t protocolLength = be::readU16(bytes.data() + 10);
    // The total must match exactly: a 4-byte label with no protocol needs 12 + 4 + 0 = 16 bytes.
    // This also keeps both subspans inside the buffer.
    if (bytes.size() != openHeader + labelLength + protocolLength) return std::nullopt;
    message.label = std::string(asText(bytes.subspan(openHeader, labelLength)));
    message.protocol = std::string(asText(bytes.subspan(openHeader + labelLength, protocolLength)));
    return message;
}

}  // namespace tessam::rtc
