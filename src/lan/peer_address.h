#pragma once

#include <optional>

#include <asio/ip/tcp.hpp>

#include "lan/network_endpoint.h"

namespace tessam {

// Reading a peer's address: what a socket reports, and whether the peer is
// one the LAN link may talk to.
class PeerAddress {
public:
    static HostPortEndpoint of(const asio::ip::tcp::endpoint& endpoint);
    // The IPv4 address, also when carried as an IPv4-mapped IPv6 one.
    static std::optional<HostPortEndpoint::IPv4> ipv4(const HostPortEndpoint& endpoint);
    // A private IPv4 address (by number or, with any scope cut, as text).
    static bool isPrivate(const NetworkEndpoint& endpoint);
};

}  // namespace tessam
