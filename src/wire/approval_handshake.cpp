/*
 * Builds the two handshake packets and judges the ones that arrive, each admitted at most once and
 * only by the role it is meant for. A refusal changes no state, and the received flag is set only
 * after every check has passed, so it can be read as proof of a valid packet.
 */
#include "wire/approval_handshake.h"

#include "base/text.h"

namespace tessam {

ApprovalHandshake::ApprovalHandshake(LinkRole role, std::optional<std::string> expectedHostID)
    : role_(role), expectedHostID_(std::move(expectedHostID)) {}

std::string ApprovalHandshake::helloName(const std::string& name) {
    if (!Text::isValidUtf8(name)) return {};
    std::string cut = Text::prefixGraphemes(name, maximumNameGraphemes);
    // Graphemes have no fixed byte length, so the 80-grapheme cut may still be too long. At 25
    // bytes each, 80 take 2,000 bytes and the loop drops one at a time down to 40, which take
    // 1,000. A single grapheme above the limit leaves an empty name.
    for (auto count = Text::graphemeCount(cut); cut.size() > maximumNameBytes && count > 0;) {
        cut = Text::prefixGraphemes(cut, --count);
    }
    return cut;
}

Packet ApprovalHandshake::hello(const std::string& name) {
    return Packet(PacketKind::hello, 0, SharedBytes::fromText(name));
}

Packet ApprovalHandshake::accepted(const std::string& hostID) {
    return Packet(PacketKind::accepted, 0, SharedBytes::fromText(hostID));
}

std::optional<std::string> ApprovalHandshake::admitHello(const Packet& packet) {
    if (role_ != LinkRole::host || packet.kind != PacketKind::hello || helloReceived_) return std::nullopt;
    const auto text = packet.payload.text();
    if (!Text::isValidUtf8(text)) return std::nullopt;
    // Counted on the text as received; the name returned can be shorter once control characters
    // are gone.
    const auto count = Text::graphemeCount(text);
    if (count < 1 || count > maximumNameGraphemes) return std::nullopt;
    helloReceived_ = true;
    return Text::withoutControlCharacters(text);
}

bool ApprovalHandshake::admitAccepted(const Packet& packet) {
    if (role_ != LinkRole::guest || packet.kind != PacketKind::accepted || acceptedReceived_) return false;
    // Without an expected ID the payload is not looked at.
    if (expectedHostID_) {
        const auto text = packet.payload.text();
        if (!Text::isValidUtf8(text) || text != *expectedHostID_) return false;
    }
    acceptedReceived_ = true;
    return true;
}

}  // namespace tessam
