#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <variant>

namespace tessam {

// A service instance found by local-network discovery. The link resolves it
// when it connects.
struct ServiceEndpoint {
    std::string name;
    std::string type;
    std::string domain;
    int interfaceIndex = -1;  // -1: any interface

    friend bool operator==(const ServiceEndpoint&, const ServiceEndpoint&) = default;
};

// A host and a port. The host is a name (possibly with a "%interface" scope)
// or an address in network byte order.
struct HostPortEndpoint {
    using IPv4 = std::array<std::uint8_t, 4>;
    using IPv6 = std::array<std::uint8_t, 16>;

    std::variant<std::string, IPv4, IPv6> host;
    std::uint16_t port = 0;
};

using NetworkEndpoint = std::variant<HostPortEndpoint, ServiceEndpoint>;

}  // namespace tessam
