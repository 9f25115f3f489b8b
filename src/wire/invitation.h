#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/bytes.h"

namespace tessam {

// A host's private LAN invitation: where it listens and the pre-shared key of
// the TLS connection, written as "ulk1://<host>:<port>#<secret in base64url>".
struct Invitation {
    // An IPv4 address in network byte order.
    using IPv4 = std::array<std::uint8_t, 4>;

    static constexpr std::size_t secretSize = 32;
    static constexpr std::string_view scheme = "ulk1";

    std::string host;
    std::uint16_t port = 0;
    Bytes secret;

    // Memberwise; checks nothing.
    Invitation() = default;
    Invitation(std::string host, std::uint16_t port, Bytes secret)
        : host(std::move(host)), port(port), secret(std::move(secret)) {}

    // The strict parser of a pasted link: surrounding white space is dropped,
    // everything else must be exactly right. Throws WireError::invalidInvitation.
    explicit Invitation(std::string_view link);

    // The link text.
    std::string text() const;

    // The binary address of `host`. Connect to this, never to the text: a
    // resolver would read "010.0.0.1" as octal and reach 8.0.0.1. Always
    // present for an invitation that came from the parser.
    std::optional<IPv4> address() const { return parseIPv4(host); }

    // Canonical dotted decimal only: four pieces of 1 to 3 ASCII digits, no
    // sign, no leading zero, each at most 255.
    static std::optional<IPv4> parseIPv4(std::string_view text);
    static std::string ipv4Text(const IPv4& address);

    // 10/8, 127/8, 169.254/16, 172.16/12 and 192.168/16. Loopback and
    // link-local count as private.
    static bool isPrivateIPv4(const IPv4& address);
    static bool isPrivateIPv4(std::string_view text);

    // 32 bytes from the system's secure generator; throws
    // WireError::invalidInvitation when the generator fails, never returns less.
    static Bytes randomSecret();
    // The same with another generator, for tests of the failure path.
    static Bytes randomSecret(const std::function<bool(std::span<std::uint8_t>)>& fill);

    friend bool operator==(const Invitation&, const Invitation&) = default;
};

}  // namespace tessam
